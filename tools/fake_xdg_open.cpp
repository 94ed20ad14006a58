// Stands in for xdg-open in tests: appends its arguments, as one JSON array per line, to the
// file named by FAKE_XDG_OPEN_LOG, and exits with the status in FAKE_XDG_OPEN_STATUS (0 when
// unset). With FAKE_XDG_OPEN_HANG_S it is the opener of a desktop without a file manager, which
// falls back to a browser and does not return: it writes its pid to FAKE_XDG_OPEN_PID_FILE
// (when set), writes a browser's chatter to its standard error, and sleeps that many seconds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    if (const char* pid_file = std::getenv("FAKE_XDG_OPEN_PID_FILE"))
        std::ofstream(pid_file) << ::getpid() << "\n";
    if (const char* log = std::getenv("FAKE_XDG_OPEN_LOG")) {
        std::ofstream out(log, std::ios::app);
        out << args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    if (const char* hang = std::getenv("FAKE_XDG_OPEN_HANG_S")) {
        std::fputs("Exiting due to channel error.\n", stderr);
        std::fflush(stderr);
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hang)));
    }
    const char* status = std::getenv("FAKE_XDG_OPEN_STATUS");
    return status ? std::atoi(status) : 0;
}
