// tools/kv_org_server on a port of its own, for the tests of joining: what it should answer
// is written to its behaviour file, what it received is read back from its request log.
#pragma once

#include <csignal>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/standin_files.h"
#include "support/temp_dir.h"

namespace kv::testing {

class OrgServer {
  public:
    explicit OrgServer(const nlohmann::json& behaviour = nlohmann::json::object()) {
        behave(behaviour);
        start({});
    }

    // Killed at once (SIGKILL), as a server that goes down.
    void kill() {
        if (child_) {
            child_->signal(SIGKILL);
            (void)child_->wait(std::chrono::seconds(10));
        }
        child_.reset();
    }
    // Started again on the same port and folder: what it kept is still there.
    void restart() {
        kill();
        start(std::to_string(port_));
    }
    // How often each "kind:itemId" was pushed.
    [[nodiscard]] nlohmann::json push_counts() const {
        std::ifstream in(dir_ / "push_count");
        return nlohmann::json::parse(std::string((std::istreambuf_iterator<char>(in)), {}), nullptr,
                                     false);
    }
    // The requests to one path.
    [[nodiscard]] size_t count(const std::string& path) const {
        size_t n = 0;
        for (const auto& r : requests()) n += r["path"] == path ? 1 : 0;
        return n;
    }

    // Replaces the behaviour file; the next request reads it.
    void behave(const nlohmann::json& behaviour) { write_behaviour(dir_.path(), behaviour); }

    [[nodiscard]] int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Every request received so far, oldest first.
    [[nodiscard]] std::vector<nlohmann::json> requests() const {
        return logged_requests(dir_.path());
    }
    // The body of the last request to `path`, parsed; null when there was none.
    [[nodiscard]] nlohmann::json last_body_of(const std::string& path) const {
        auto all = requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((*it)["path"] == path)
                return nlohmann::json::parse((*it)["body"].get<std::string>());
        return nlohmann::json();
    }
    // The body of the last request, parsed.
    [[nodiscard]] nlohmann::json last_body() const {
        auto all = requests();
        return all.empty() ? nlohmann::json()
                           : nlohmann::json::parse(all.back()["body"].get<std::string>());
    }

    static std::filesystem::path program_dir() {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    }

  private:
    void start(const std::string& port) {
        std::filesystem::remove(dir_ / "port");
        std::vector<std::string> argv{(program_dir() / "kv_org_server").string(),
                                      dir_.path().string()};
        if (!port.empty()) argv.push_back(port);
        child_ = std::make_unique<Child>(argv, std::map<std::string, std::optional<std::string>>{},
                                         dir_.path());
        eventually(
            [&] {
                std::ifstream in(dir_ / "port");
                return static_cast<bool>(in >> port_) && port_ > 0;
            },
            std::chrono::seconds(10));
    }

    TempDir dir_;
    std::unique_ptr<Child> child_;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int closed_port();

}  // namespace kv::testing
