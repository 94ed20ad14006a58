#include "commands/engine_commands.h"

#include "engine/connector_queue.h"
#include "state/app_state.h"

namespace kv::commands {

void process_now(state::AppState& state) {
    state.engine_wake->store(true);
}

void run_connector(state::AppState& state, std::string id) {
    base::lock(engine::connectors_to_run())->push_back(std::move(id));
    state.engine_wake->store(true);
}

}  // namespace kv::commands
