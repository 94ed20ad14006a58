// Writes the fuzzer's seed corpus from the command table: for every command, calls that give
// each of its argument keys one sample value of every JSON kind, in the host's call form
// {"cmd": name, "args": {...}} and in a page's form with an "id".
//
// Usage: kv_fuzz_seeds FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/command_table.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const nlohmann::json samples[] = {nullptr,
                                      0,
                                      -1,
                                      9223372036854775807,
                                      1.5,
                                      "",
                                      "x",
                                      "/tmp/x",
                                      true,
                                      nlohmann::json::array(),
                                      nlohmann::json::array({1, 2}),
                                      nlohmann::json::object(),
                                      nlohmann::json{{"a", 1}}};
    size_t written = 0;
    for (const kv::bridge::CommandRow& row : kv::bridge::command_rows()) {
        size_t n = 0;
        for (const nlohmann::json& sample : samples) {
            nlohmann::json args = nlohmann::json::object();
            for (const kv::bridge::ArgSpec& spec : row.args)
                if (!spec.injected) args[std::string(spec.key)] = sample;
            nlohmann::json call{{"cmd", std::string(row.name)}, {"args", args}};
            std::ofstream(folder / (std::string(row.name) + "-" + std::to_string(n++)))
                << call.dump();
            call["id"] = n;
            std::ofstream(folder / (std::string(row.name) + "-" + std::to_string(n++)))
                << call.dump();
            written += 2;
        }
    }
    std::printf("%zu seeds in %s\n", written, folder.c_str());
    return 0;
}
