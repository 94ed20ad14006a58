#include "commands/engine_commands.h"

#include <fmt/format.h>

#include "connectors/spec.h"
#include "engine/connector_queue.h"
#include "state/app_state.h"

namespace kv::commands {

void process_now(state::AppState& state) {
    state.engine_wake->store(true);
}

Status run_connector(state::AppState& state, std::string id) {
    // The connector job runs only connectors that load; an id that names none would be queued,
    // answered ok, and never run.
    bool found = false;
    for (const connectors::SpecEntry& entry :
         connectors::load_specs(connectors::connectors_dir(state.db_path))) {
        if (entry.stem != id) continue;
        if (!entry.spec)
            return fail(fmt::format("The connector {} cannot run: {}", id, entry.spec.error()));
        found = true;
        break;
    }
    if (!found) return fail(fmt::format("No connector has the id \"{}\".", id));
    base::lock(engine::connectors_to_run())->push_back(std::move(id));
    state.engine_wake->store(true);
    return ok();
}

}  // namespace kv::commands
