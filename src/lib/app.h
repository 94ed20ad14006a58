// The application handle: what commands, menu handlers, deep links and threads hold to reach
// the desktop (the host), the configuration the host was built from, the deep-link service,
// the keyring that holds the program's secrets and, once start-up has registered it, the
// shared `AppState`.
//
// One per process, made by `lib::run` and alive until the loop ends. `state()` may be read
// from any thread; it is none until start-up registers the state, and never changes after.
#pragma once

#include <atomic>
#include <memory>

#include "lib/deep_link_service.h"
#include "platform/keyring.h"
#include "shell/host.h"

namespace kv::lib {

struct AppState;

class App {
  public:
    // `launch_args` is this process's command line (its links are the launch links).
    App(shell::Host& host, shell::AppConfig config, std::vector<std::string> launch_args,
        platform::Keyring& keyring = platform::system_keyring());

    [[nodiscard]] shell::Host& host() const { return *host_; }
    [[nodiscard]] const shell::AppConfig& config() const { return config_; }
    [[nodiscard]] DeepLinkService& deep_links() { return deep_links_; }
    [[nodiscard]] platform::Keyring& keyring() const { return *keyring_; }

    // Registers the shared state; only the first call counts.
    void manage(std::shared_ptr<AppState> state);
    [[nodiscard]] std::shared_ptr<AppState> state() const;

  private:
    shell::Host* host_;
    shell::AppConfig config_;
    DeepLinkService deep_links_;
    platform::Keyring* keyring_;
    std::atomic<std::shared_ptr<AppState>> state_;
};

}  // namespace kv::lib
