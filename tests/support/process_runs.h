// Whether a process still runs: gone, or a zombie waiting for its reaper (a process whose
// parent died is reaped by whoever adopts it, which may take its time), counts as ended.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kv::testing {

inline bool process_runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid <= 0 || !std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z' &&
           line[close + 2] != 'X';
}

// The pid a stand-in wrote, one line ended by its newline; 0 while it is not there yet.
inline pid_t pid_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line) || in.eof()) return 0;
    return static_cast<pid_t>(std::stol(line));
}

}  // namespace kv::testing
