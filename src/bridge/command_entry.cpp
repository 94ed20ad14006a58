#include "bridge/command_entry.h"

#include <fmt/format.h>

#include "state/app_handle.h"

namespace kv::bridge {

std::string state_not_managed(std::string_view command) {
    return fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before "
        "using this command",
        command);
}

std::string not_available(std::string_view command) {
    return fmt::format("Command {} is not available yet", command);
}

shell::JsonText null_text() {
    return {"null"};
}

std::shared_ptr<state::AppState> managed_state(state::App& app) {
    return app.state();
}

namespace detail {

Outcome answer_not_built(const Invocation& in) {
    return Outcome{fail(not_available(in.command))};
}

}  // namespace detail
}  // namespace kv::bridge
