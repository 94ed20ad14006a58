#include "commands/engine_commands.h"

#include "engine/connector_queue.h"
#include "lib/app_state.h"

namespace kv::commands {

void process_now(lib::AppState& state) { state.engine_wake->store(true); }

void run_connector(lib::AppState& state, std::string id) {
    lib::lock(engine::connectors_to_run())->push_back(std::move(id));
    state.engine_wake->store(true);
}

}  // namespace kv::commands
