// tools/kv_org_server on a port of its own, for the tests of joining: what it should answer
// is written to its behaviour file, what it received is read back from its request log.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child.h"
#include "support/temp_dir.h"

namespace kv::testing {

class OrgServer {
  public:
    explicit OrgServer(const nlohmann::json& behaviour = nlohmann::json::object()) {
        behave(behaviour);
        child_ = std::make_unique<Child>(
            std::vector<std::string>{(program_dir() / "kv_org_server").string(), dir_.path().string()},
            std::map<std::string, std::optional<std::string>>{}, dir_.path());
        eventually([&] {
            std::ifstream in(dir_ / "port");
            return static_cast<bool>(in >> port_) && port_ > 0;
        }, std::chrono::seconds(10));
    }

    // Replaces the behaviour file; the next request reads it.
    void behave(const nlohmann::json& behaviour) {
        std::ofstream(dir_ / "behaviour.json.part") << behaviour.dump();
        std::filesystem::rename(dir_ / "behaviour.json.part", dir_ / "behaviour.json");
    }

    [[nodiscard]] int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Every request received so far, oldest first.
    [[nodiscard]] std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(dir_ / "requests.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    // The body of the last request, parsed.
    [[nodiscard]] nlohmann::json last_body() const {
        auto all = requests();
        return all.empty() ? nlohmann::json() : nlohmann::json::parse(all.back()["body"].get<std::string>());
    }

    static std::filesystem::path program_dir() {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    }

  private:
    TempDir dir_;
    std::unique_ptr<Child> child_;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int closed_port();

}  // namespace kv::testing
