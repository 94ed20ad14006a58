// Entry point of the kovalune program.
#include <cstdio>

#include "app/command_line.h"
#include "app/startup.h"
#include "app/stop_signals.h"

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits the mask and SIGTERM becomes
    // an orderly exit request instead of the end of the process.
    kv::app::block_stop_signals();
    auto line = kv::app::parse_command_line(argc, argv);
    if (!line) {
        std::fprintf(stderr, "kovalune: %s\n%s", line.error().c_str(),
                     kv::app::usage_text().c_str());
        return 2;
    }
    return kv::app::run(*line);
}
