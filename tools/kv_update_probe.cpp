// A tiny program that the update tests package as a new version of kovalune: started, it
// appends one JSON line {"args": [...], "guard": "..."} to "ran.jsonl" beside its own
// executable, prints "kovalune update probe" and ends with 0.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    const char* guard = std::getenv("KOVALUNE_UPDATE_STARTED");
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::ofstream(self.parent_path() / "ran.jsonl", std::ios::app)
        << nlohmann::json{{"args", args}, {"guard", guard ? guard : ""}}.dump() << "\n";
    std::cout << "kovalune update probe" << std::endl;
    return 0;
}
