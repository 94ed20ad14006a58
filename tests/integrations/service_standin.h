// A stand-in web service of tools/ (kv_notion_server, kv_labels_server) on a port of its own:
// what it should answer goes to its behaviour file, what it received comes back from its
// request log. The program reaches it through the service's address variable, set for the
// life of the object.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/scoped_env.h"
#include "support/standin_files.h"
#include "support/temp_dir.h"

namespace kv::testing {

class ServiceStandin {
  public:
    // `variable` is set to `prefix` after "http://127.0.0.1:PORT".
    ServiceStandin(const std::string& program, const std::string& variable,
                   const std::string& prefix,
                   const nlohmann::json& behaviour = nlohmann::json::object()) {
        behave(behaviour);
        child_ = std::make_unique<Child>(
            std::vector<std::string>{(std::filesystem::path(KV_BUILD_DIR) / program).string(),
                                     dir_.path().string()},
            std::map<std::string, std::optional<std::string>>{}, dir_.path());
        eventually(
            [&] {
                std::ifstream in(dir_ / "port");
                return static_cast<bool>(in >> port_) && port_ > 0;
            },
            std::chrono::seconds(10));
        env_.set(variable, url() + prefix);
    }

    void behave(const nlohmann::json& behaviour) { write_behaviour(dir_.path(), behaviour); }

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Every request received so far, oldest first.
    [[nodiscard]] std::vector<nlohmann::json> requests() const {
        return logged_requests(dir_.path());
    }
    // The targets ("/v1/search", "/v1/blocks/x/children?page_size=100") received so far.
    [[nodiscard]] std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : requests())
            out.push_back(r["method"].get<std::string>() + " " + r["target"].get<std::string>());
        return out;
    }
    void forget_requests() { std::filesystem::remove(dir_ / "requests.jsonl"); }

  private:
    TempDir dir_;
    std::unique_ptr<Child> child_;
    int port_ = 0;
    ScopedEnv env_;
};

}  // namespace kv::testing
