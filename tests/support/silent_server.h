// An HTTP server on 127.0.0.1 that takes every request and answers none of them until it goes:
// a model service or a peer that has stopped answering. The destructor lets the held requests
// go (with a 503) and stops the server.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace kv::testing {

class SilentServer {
  public:
    SilentServer() {
        auto hold = [this](const httplib::Request&, httplib::Response& response) {
            requests_.fetch_add(1);
            while (!released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            response.status = 503;
        };
        server_.Get(".*", hold);
        server_.Post(".*", hold);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    ~SilentServer() {
        released_.store(true);
        server_.stop();
        thread_.join();
    }
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] int requests() const { return requests_.load(); }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> released_{false};
    std::atomic<int> requests_{0};
};

}  // namespace kv::testing
