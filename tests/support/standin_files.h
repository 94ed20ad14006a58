// The two files through which a test talks to a stand-in server of tools/: the behaviour file
// it answers by, and the request log it writes, one JSON object a line.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kv::testing {

// Replaces the behaviour file whole, so that the server never reads half of it.
inline void write_behaviour(const std::filesystem::path& dir, const nlohmann::json& behaviour) {
    std::ofstream(dir / "behaviour.json.part") << behaviour.dump();
    std::filesystem::rename(dir / "behaviour.json.part", dir / "behaviour.json");
}

// Every request received so far, oldest first. A server may be appending a line while the test
// reads (a long line reaches the file in several writes): a last line without its newline is
// not there yet.
inline std::vector<nlohmann::json> logged_requests(const std::filesystem::path& dir) {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir / "requests.jsonl");
    for (std::string line; std::getline(in, line) && !in.eof();)
        out.push_back(nlohmann::json::parse(line));
    return out;
}

}  // namespace kv::testing
