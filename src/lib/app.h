// The application handle: what commands, menu handlers, deep links and threads hold to reach
// the desktop (the host), the configuration the host was built from, the deep-link service
// and, once start-up has registered it, the shared `AppState`.
//
// One per process, made by `lib::run` and alive until the loop ends. `state()` may be read
// from any thread; it is none until start-up registers the state, and never changes after.
#pragma once

#include <atomic>
#include <memory>

#include "lib/deep_link_service.h"
#include "shell/host.h"

namespace kv::lib {

struct AppState;

class App {
public:
    App(shell::Host& host, shell::AppConfig config, std::vector<std::string> launch_args);

    [[nodiscard]] shell::Host& host() const { return *host_; }
    [[nodiscard]] const shell::AppConfig& config() const { return config_; }
    [[nodiscard]] DeepLinkService& deep_links() { return deep_links_; }

    // Registers the shared state; only the first call counts.
    void manage(std::shared_ptr<AppState> state);
    [[nodiscard]] std::shared_ptr<AppState> state() const;

private:
    shell::Host* host_;
    shell::AppConfig config_;
    DeepLinkService deep_links_;
    std::atomic<std::shared_ptr<AppState>> state_;
};

}  // namespace kv::lib
