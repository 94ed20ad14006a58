// A small shell script written by a test, executable by its owner: the stand-in for a
// connector's script or a misbehaving server.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace kv::testing {

inline std::filesystem::path write_script(const std::filesystem::path& path,
                                          const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

}  // namespace kv::testing
