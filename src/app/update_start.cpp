#include "app/update_start.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/paths.h"
#include "sync/mirrored_update.h"

namespace kv::app {

void start_installed_update(const std::vector<std::string>& args) {
    auto data_dir = platform::data_dir();
    if (!data_dir) return;
    const char* guard = std::getenv(sync::kUpdateGuardVariable);
    auto update = sync::installed_update(
        *data_dir, KV_VERSION, guard ? std::optional<std::string_view>(guard) : std::nullopt);
    if (!update) return;
    const std::optional<std::string> previous =
        guard ? std::optional<std::string>(guard) : std::nullopt;
    std::vector<std::string> line = args;
    if (line.empty()) line.emplace_back();
    line[0] = update->program.string();
    std::vector<char*> argv;
    for (auto& a : line) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv(sync::kUpdateGuardVariable, update->version.c_str(), 1);
    ::execv(update->program.c_str(), argv.data());
    std::fprintf(stderr, "kovalune: cannot start the installed version %s: %s\n",
                 update->version.c_str(), std::strerror(errno));
    if (previous) {
        ::setenv(sync::kUpdateGuardVariable, previous->c_str(), 1);
    } else {
        ::unsetenv(sync::kUpdateGuardVariable);
    }
}

}  // namespace kv::app
