#include "platform/install_layout.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/process.h"

// Set by the install rules (cmake/install.cmake) from the install folders of the build.
#ifndef KV_RESOURCE_FROM_BIN
#define KV_RESOURCE_FROM_BIN "../libexec/kovalune"
#endif
#ifndef KV_MODULE_FROM_BIN
#define KV_MODULE_FROM_BIN "../lib/kovalune"
#endif

namespace kv::platform {

namespace fs = std::filesystem;

std::optional<fs::path> installed_resource_dir(const fs::path& executable) {
    fs::path folder = (executable.parent_path() / KV_RESOURCE_FROM_BIN).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

bool running_installed() {
    auto running = own_executable();
    return running && installed_resource_dir(*running).has_value();
}

fs::path resource_dir_for(const fs::path& executable) {
    return installed_resource_dir(executable).value_or(executable.parent_path());
}

fs::path desktop_module_for(const fs::path& executable) {
    if (!installed_resource_dir(executable)) return executable.parent_path() / kDesktopModuleName;
    return (executable.parent_path() / KV_MODULE_FROM_BIN / kDesktopModuleName).lexically_normal();
}

std::optional<fs::path> installed_program(const fs::path& running, std::string_view path_env) {
    if (installed_resource_dir(running)) return running;
    while (!path_env.empty()) {
        size_t colon = path_env.find(':');
        fs::path folder(path_env.substr(0, colon));
        // Only absolute folders: a relative one would name a different program from every
        // working folder.
        if (folder.is_absolute()) {
            fs::path candidate = folder / kProgramName;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0 &&
                installed_resource_dir(candidate))
                return candidate;
        }
        if (colon == std::string_view::npos) break;
        path_env.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<fs::path> installed_program() {
    auto running = own_executable();
    if (!running) return std::nullopt;
    const char* path_env = std::getenv("PATH");
    return installed_program(*running, path_env ? path_env : "");
}

}  // namespace kv::platform
