// Entry point of the kovalune program.
#include <cstdio>

#include "lib/command_line.h"
#include "lib/startup.h"
#include "lib/stop_signals.h"

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits the mask and SIGTERM becomes
    // an orderly exit request instead of the end of the process.
    kv::lib::block_stop_signals();
    auto line = kv::lib::parse_command_line(argc, argv);
    if (!line) {
        std::fprintf(stderr, "kovalune: %s\n%s", line.error().c_str(),
                     kv::lib::usage_text().c_str());
        return 2;
    }
    return kv::lib::run(*line);
}
