#include "engine/app_link.h"

#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::engine {

AppLink::AppLink(state::App& app)
    : app_(&app), state_(app.state()), gate_(app.link_gate()), keyring_(&app.keyring()) {}

template <class F>
void AppLink::send(F&& f) const {
    auto open = base::enter<int>(gate_, state_, [](state::AppState&) { return 0; });
    if (open) f(*app_);
}

void AppLink::emit(std::string_view event) const {
    send([&](state::App& app) { (void)app.host().emit(event, nullptr); });
}

void AppLink::notch(std::string_view kind, std::string_view title,
                    const std::vector<std::string>& lines) const {
    send([&](state::App& app) { app.windows().notch_update(kind, title, lines); });
}

}  // namespace kv::engine
