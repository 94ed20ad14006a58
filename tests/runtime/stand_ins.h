// Stand-ins for the runtime's peers, all on 127.0.0.1: the stand-in llama-server program
// (tools/fake_llama_server.cpp) copied into a folder of the test's own, the range file server
// program (tools/range_file_server.cpp), and in-process HTTP servers for the cloud and relay
// services.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "runtime/server.h"
#include "support/standin_files.h"
#include "support/temp_dir.h"

namespace kv::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline platform::SpawnOptions program(std::vector<std::string> argv) {
    platform::SpawnOptions options;
    options.argv = std::move(argv);
    return options;
}

inline std::string read_text_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void write_text_file(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A folder holding a private copy of the stand-in server as "llama-server" (so that its
// executable path belongs to this test alone) and its behaviour file.
class LlamaFolder {
  public:
    LlamaFolder() {
        fs::create_directories(dir());
        fs::copy_file(fs::path(KV_BUILD_DIR) / "fake_llama_server", program());
        configure(Json::object());
    }
    [[nodiscard]] fs::path dir() const { return temp_.path() / "llama"; }
    [[nodiscard]] fs::path program() const { return dir() / "llama-server"; }
    [[nodiscard]] fs::path model() const { return temp_.path() / "model-q4.gguf"; }
    [[nodiscard]] fs::path log() const { return temp_.path() / "llama.log"; }
    // The stand-in started as the engine starts llama-server, polled every 20 ms until ready.
    [[nodiscard]] std::optional<runtime::Server> start() const {
        runtime::StartLimits limits;
        limits.poll = std::chrono::milliseconds(20);
        auto server = runtime::start_server(dir(), model(), log(), {}, limits);
        EXPECT_TRUE(server) << server.error();
        if (!server) return std::nullopt;
        return std::move(*server);
    }
    void configure(const Json& settings) const {
        write_text_file(dir() / "fake-llama.json", settings.dump());
    }
    // Every request the server received, oldest first.
    [[nodiscard]] std::vector<Json> requests() const { return logged_requests(dir()); }
    [[nodiscard]] std::vector<Json> requests_to(std::string_view path) const {
        std::vector<Json> out;
        for (auto& r : requests())
            if (r["path"] == path) out.push_back(r);
        return out;
    }

  private:
    TempDir temp_;
};

// The range file server program serving `root`, with extra arguments (its faults).
class RangeServer {
  public:
    explicit RangeServer(const fs::path& root, std::vector<std::string> faults = {})
        : log_(root.parent_path() / ("range-" + std::to_string(++count()) + ".log")) {
        fs::path port_file = root.parent_path() / ("port-" + std::to_string(count()));
        platform::SpawnOptions options;
        options.argv = {(fs::path(KV_BUILD_DIR) / "range_file_server").string(),
                        "--root",
                        root.string(),
                        "--port-file",
                        port_file.string(),
                        "--log",
                        log_.string()};
        options.argv.insert(options.argv.end(), faults.begin(), faults.end());
        auto child = platform::spawn(options);
        EXPECT_TRUE(child) << child.error();
        if (child) child_ = std::move(*child);
        for (int i = 0; i < 500 && !fs::exists(port_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        port_ = std::stoi(read_text_file(port_file));
    }
    [[nodiscard]] std::string url(std::string_view name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(name);
    }
    // The Range header of every request ("-" for none), oldest first.
    [[nodiscard]] std::vector<std::string> ranges() const {
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            out.push_back(line.substr(line.rfind(' ') + 1));
        return out;
    }

  private:
    static int& count() {
        static int n = 0;
        return n;
    }
    fs::path log_;
    platform::Child child_;
    int port_ = 0;
};

// An in-process HTTP server on a free port of 127.0.0.1, stopped when the object ends.
class LoopbackServer {
  public:
    LoopbackServer() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }
    httplib::Server& operator*() { return server_; }
    httplib::Server* operator->() { return &server_; }
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Answers with an event stream of the given lines (each sent with its line feed), cut off
// without the end of the chunked body when `cut` is set.
inline void send_event_lines(httplib::Response& response, std::vector<std::string> lines,
                             bool cut = false) {
    response.set_chunked_content_provider(
        "text/event-stream", [lines = std::move(lines), cut](size_t, httplib::DataSink& sink) {
            for (const auto& line : lines) {
                std::string text = line + "\n";
                sink.write(text.data(), text.size());
            }
            if (cut) return false;
            sink.done();
            return true;
        });
}

// A port on 127.0.0.1 on which nothing listens.
inline int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace kv::testing
