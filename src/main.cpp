// Entry point of the kovalune program.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "diag/logger.h"
#include "lib/log.h"
#include "platform/paths.h"

namespace {

constexpr std::string_view kTarget = "kovalune_desktop_lib";

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--headless") headless = true;
    (void)headless;  // only the headless host exists so far

    auto dir = kv::platform::data_dir();
    if (!dir) {
        std::fprintf(stderr, "kovalune: %s\n", dir.error().c_str());
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) {
        std::fprintf(stderr, "kovalune: cannot create the data folder %s: %s\n", dir->c_str(),
                     ec.message().c_str());
        return 1;
    }
    kv::diag::init_logger(*dir / "kovalune.log");
    KV_INFO(kTarget, "Kovalune {} starting", KV_VERSION);

    // Wait for the user to end the program.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    int received = 0;
    sigwait(&stop_signals, &received);
    KV_INFO(kTarget, "exiting");
    return 0;
}
