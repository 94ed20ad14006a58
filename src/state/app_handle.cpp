#include "state/app_handle.h"

namespace kv::state {

App::App(shell::Host& host, shell::AppConfig config, std::vector<std::string> launch_args,
         platform::Keyring& keyring)
    : host_(&host),
      config_(std::move(config)),
      deep_links_(config_.deep_link_scheme, std::move(launch_args)),
      keyring_(&keyring) {}

void App::manage(std::shared_ptr<AppState> state) {
    std::shared_ptr<AppState> none;
    state_.compare_exchange_strong(none, std::move(state));
}

std::shared_ptr<AppState> App::state() const {
    return state_.load();
}

}  // namespace kv::state
