#include "state/app_handle.h"

#include <chrono>
#include <thread>

namespace kv::state {

App::App(shell::Host& host, shell::AppConfig config, std::vector<std::string> launch_args,
         platform::Keyring& keyring)
    : host_(&host),
      config_(std::move(config)),
      deep_links_(config_.deep_link_scheme, std::move(launch_args)),
      keyring_(&keyring),
      link_gate_(base::open_thread_gate()) {}

App::~App() {
    link_gate_->closed.store(true);
    // A send under way is a moment's work (an event handed to the host): it is waited for
    // whole, since what it uses goes with this handle.
    while (link_gate_->inside.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void App::manage(std::shared_ptr<AppState> state) {
    std::shared_ptr<AppState> none;
    state_.compare_exchange_strong(none, std::move(state));
}

std::shared_ptr<AppState> App::state() const {
    return state_.load();
}

}  // namespace kv::state
