#include "platform/user_dirs.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> env_path(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value || !fs::path(value).is_absolute()) return std::nullopt;
    return fs::path(value);
}

// A value of user-dirs.dirs: "$HOME/rest" or "/absolute", in double quotes.
std::optional<fs::path> read_value(std::string_view value, const std::optional<fs::path>& home) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    std::string out;
    if (value.starts_with("$HOME")) {
        if (!home) return std::nullopt;
        out = home->string();
        value.remove_prefix(5);
        if (!value.empty() && value.front() != '/') return std::nullopt;
    } else if (!value.starts_with('/')) {
        return std::nullopt;
    }
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;  // \" and \\ stand for themselves
        out += value[i];
    }
    return fs::path(out);
}

fs::path normal(const fs::path& p) {
    fs::path n = p.lexically_normal();
    return n.filename().empty() && n.has_parent_path() && n != n.root_path() ? n.parent_path() : n;
}

}  // namespace

Result<fs::path> user_dir(std::string_view name) {
    const std::string key = fmt::format("XDG_{}_DIR", name);
    const auto home = env_path("HOME");
    std::optional<fs::path> found = env_path(key);
    if (!found) {
        auto config = env_path("XDG_CONFIG_HOME");
        if (!config && home) config = *home / ".config";
        if (config) {
            std::ifstream in(*config / "user-dirs.dirs");
            for (std::string line; std::getline(in, line);) {
                if (!line.starts_with(key + "=")) continue;
                found = read_value(std::string_view(line).substr(key.size() + 1), home);
            }
        }
    }
    if (found && home && normal(*found) == normal(*home)) found.reset();
    if (!found)
        return fail(
            fmt::format("cannot find your {} folder: it is not set in user-dirs.dirs", name));
    return *found;
}

std::optional<fs::path> user_dir_or_home(std::string_view name, std::string_view fallback) {
    if (auto dir = user_dir(name)) return *dir;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return fs::path(home) / std::string(fallback);
}

}  // namespace kv::platform
