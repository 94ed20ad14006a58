// What a test of the program's desktop module reads: the libraries a running process has mapped
// (/proc/PID/maps), and a display name that no X server answers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

namespace kv::testing {

// The names of the files mapped by process `pid` that contain one of `parts`.
inline std::set<std::string> mapped_files(pid_t pid,
                                          std::initializer_list<std::string_view> parts) {
    std::set<std::string> found;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string name = std::filesystem::path(line.substr(slash)).filename().string();
        for (auto part : parts)
            if (name.find(part) != std::string::npos) found.insert(name);
    }
    return found;
}

// The desktop libraries: the program's desktop module and the toolkit it brings.
inline std::set<std::string> mapped_desktop_libraries(pid_t pid) {
    return mapped_files(
        pid, {"libkovalune-desktop", "libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk"});
}

// A display with no X server behind it (no socket of that number).
inline std::string display_without_server() {
    int n = 900;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
    return ":" + std::to_string(n);
}

}  // namespace kv::testing
