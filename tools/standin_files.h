// What the stand-ins of the companion programs share: the folder they were copied into, where
// a test leaves their behaviour file and reads the log of their command lines.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kv::tools {

inline std::filesystem::path own_folder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(".") : exe.parent_path();
}

// Appends the arguments (without the program) as one JSON array to the log beside the program.
inline void log_arguments(int argc, char** argv, std::string_view log) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::ofstream(own_folder() / log, std::ios::app) << args.dump() << "\n";
}

// The behaviour file beside the program; an empty object when there is none or it is no object.
inline nlohmann::json behaviour(std::string_view file) {
    std::ifstream in(own_folder() / file, std::ios::binary);
    nlohmann::json parsed = nlohmann::json::parse(
        std::string((std::istreambuf_iterator<char>(in)), {}), nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

}  // namespace kv::tools
