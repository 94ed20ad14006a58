// The application handle: what commands, menu handlers, deep links and threads hold to reach
// the desktop (the host), the configuration the host was built from, the deep-link service,
// the keyring that holds the program's secrets, the window behaviours of the application
// (state/windows.h) and, once start-up has registered it, the shared `AppState`.
//
// One per process, made by `app::run` and alive until the loop ends. `state()` may be read
// from any thread; it is none until start-up registers the state, and never changes after.
// Threads that may outlive the handle (a meeting being processed) reach it only through its
// link gate (engine/app_link.h): the handle closes the gate as it goes, after the sends under
// way, so that no send reaches a handle, a host or windows that are gone.
// The window behaviours are installed once, before the loop starts and before any thread
// that asks for them; `windows()` may then be used from any thread.
#pragma once

#include <atomic>
#include <memory>

#include "base/thread_gate.h"
#include "platform/keyring.h"
#include "shell/host/host.h"
#include "state/deep_link_service.h"
#include "state/windows.h"

namespace kv::state {

struct AppState;

class App {
  public:
    // `launch_args` is this process's command line (its links are the launch links).
    App(shell::Host& host, shell::AppConfig config, std::vector<std::string> launch_args,
        platform::Keyring& keyring = platform::system_keyring());
    // Closes the link gate and waits for the sends under way through it.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    [[nodiscard]] shell::Host& host() const { return *host_; }
    [[nodiscard]] const shell::AppConfig& config() const { return config_; }
    [[nodiscard]] DeepLinkService& deep_links() { return deep_links_; }
    [[nodiscard]] platform::Keyring& keyring() const { return *keyring_; }

    // Registers the shared state; only the first call counts.
    void manage(std::shared_ptr<AppState> state);
    [[nodiscard]] std::shared_ptr<AppState> state() const;

    // Installs the application's window behaviours (start-up, and tests that need them).
    void install_windows(std::unique_ptr<Windows> windows) { windows_ = std::move(windows); }
    [[nodiscard]] Windows& windows() const { return windows_ ? *windows_ : no_windows_; }

    // The gate of every send through the handle from a thread of its own; also closed with the
    // other gates at the end of the loop (`base::close_thread_gates`).
    [[nodiscard]] const std::shared_ptr<base::ThreadGate>& link_gate() const { return link_gate_; }

  private:
    shell::Host* host_;
    shell::AppConfig config_;
    DeepLinkService deep_links_;
    platform::Keyring* keyring_;
    std::atomic<std::shared_ptr<AppState>> state_;
    std::unique_ptr<Windows> windows_;
    inline static NoWindows no_windows_;
    std::shared_ptr<base::ThreadGate> link_gate_;
};

}  // namespace kv::state
