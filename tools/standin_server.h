// What the stand-ins of web services share: a state folder named on the command line, where
// each writes its port once it listens, appends every request it receives to requests.jsonl
// and reads its behaviour afresh from behaviour.json for every request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace kv::tools {

class StandinServer {
  public:
    explicit StandinServer(std::filesystem::path state_dir) : dir_(std::move(state_dir)) {}

    [[nodiscard]] nlohmann::json behaviour() const {
        std::ifstream in(dir_ / "behaviour.json", std::ios::binary);
        nlohmann::json parsed = nlohmann::json::parse(
            std::string((std::istreambuf_iterator<char>(in)), {}), nullptr, false);
        return parsed.is_object() ? parsed : nlohmann::json::object();
    }

    // {"method","path","target","authorization","notionVersion","contentType","body"}.
    void record(const httplib::Request& req) {
        const nlohmann::json line{{"method", req.method},
                                  {"path", req.path},
                                  {"target", req.target},
                                  {"authorization", req.get_header_value("Authorization")},
                                  {"notionVersion", req.get_header_value("Notion-Version")},
                                  {"contentType", req.get_header_value("Content-Type")},
                                  {"body", req.body}};
        std::lock_guard<std::mutex> hold(mutex_);
        std::ofstream(dir_ / "requests.jsonl", std::ios::app) << line.dump() << "\n";
    }

    // The behaviour's "answers" entry for the request's path, when there is one: that status,
    // body ("{}" by default) and Location header, after "delayMs".
    bool scripted(const httplib::Request& req, httplib::Response& res) const {
        const nlohmann::json how = behaviour();
        const auto answers = how.find("answers");
        if (answers == how.end() || !answers->is_object() || !answers->contains(req.path))
            return false;
        const nlohmann::json& a = (*answers)[req.path];
        if (int delay = a.value("delayMs", 0); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        res.status = a.value("status", 200);
        if (a.contains("location")) res.set_header("Location", a["location"].get<std::string>());
        res.set_content(a.value("body", std::string("{}")), "application/json");
        return true;
    }

    // Binds 127.0.0.1, writes the port and serves until killed.
    int serve(httplib::Server& server) {
        const int port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) return 1;
        { std::ofstream(dir_ / "port.part") << port; }
        std::filesystem::rename(dir_ / "port.part", dir_ / "port");
        return server.listen_after_bind() ? 0 : 1;
    }

  private:
    std::filesystem::path dir_;
    std::mutex mutex_;
};

}  // namespace kv::tools
