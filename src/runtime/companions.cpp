#include "runtime/companions.h"

#include <cstdlib>
#include <system_error>

#include "platform/install_layout.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kv::runtime {

namespace fs = std::filesystem;

std::vector<fs::path> companion_candidates(std::string_view folder, const fs::path& tree_folder,
                                           const std::optional<fs::path>& resource_dir,
                                           const std::optional<fs::path>& executable,
                                           const std::optional<fs::path>& data_dir,
                                           std::string_view path_env) {
    std::vector<fs::path> candidates;
    if (resource_dir) candidates.push_back(*resource_dir / folder);
    if (data_dir) candidates.push_back(*data_dir / folder);
    // The folders around a build serve only a program run from its build folder.
    const bool installed = executable && platform::installed_resource_dir(*executable);
    if (executable && !installed) {
        std::vector<fs::path> parts(executable->begin(), executable->end());
        for (size_t removed : {3u, 4u}) {
            if (parts.size() <= removed) continue;
            fs::path base;
            for (size_t i = 0; i + removed < parts.size(); ++i) base /= parts[i];
            candidates.push_back(base / folder);
        }
    }
    if (!installed) candidates.push_back(tree_folder);
    while (!path_env.empty()) {
        auto colon = path_env.find(':');
        std::string_view entry = path_env.substr(0, colon);
        if (!entry.empty()) candidates.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        path_env.remove_prefix(colon + 1);
    }
    return candidates;
}

std::optional<fs::path> find_companion(const std::vector<fs::path>& candidates,
                                       std::string_view program) {
    for (const auto& folder : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(folder / program, ec)) return folder;
    }
    return std::nullopt;
}

std::vector<fs::path> companion_candidates(std::string_view folder, const fs::path& tree_folder,
                                           const std::optional<fs::path>& resource_dir) {
    auto data = platform::data_dir();
    const char* path_env = std::getenv("PATH");
    return companion_candidates(folder, tree_folder, resource_dir, platform::own_executable(),
                                data ? std::optional<fs::path>(*data) : std::nullopt,
                                path_env ? path_env : "");
}

std::optional<fs::path> whisper_path(const std::optional<fs::path>& resource_dir) {
    auto folder = find_companion(
        companion_candidates("whisper", KV_WHISPER_BUILD_DIR, resource_dir), kWhisperProgram);
    if (!folder) return std::nullopt;
    return *folder / kWhisperProgram;
}

}  // namespace kv::runtime
