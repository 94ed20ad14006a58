// The commands that wake the memory engine, called through the dispatcher as the front end
// calls them.
#include "commands/engine_commands.h"

#include <gtest/gtest.h>

#include "bridge/command_caller.h"
#include "engine/connector_queue.h"

namespace kv::commands {
namespace {

using testing::CommandCaller;

TEST(EngineCommands, ProcessNowAndRunConnectorWakeTheEngine) {
    base::lock(engine::connectors_to_run())->clear();
    CommandCaller program;
    state::AppState& state = program.manage_state();

    EXPECT_EQ(program.call("process_now"), "ok: null");
    EXPECT_TRUE(state.engine_wake->exchange(false));

    // The id goes in as given, again when it is queued already.
    EXPECT_EQ(program.call("run_connector", {{"id", " mail "}}), "ok: null");
    EXPECT_TRUE(state.engine_wake->exchange(false));
    EXPECT_EQ(program.call("run_connector", {{"id", " mail "}}), "ok: null");
    EXPECT_TRUE(state.engine_wake->exchange(false));
    EXPECT_EQ(*base::lock(engine::connectors_to_run()),
              (std::vector<std::string>{" mail ", " mail "}));

    EXPECT_EQ(program.call("run_connector"),
              "error: invalid args `id` for command `run_connector`: command run_connector missing "
              "required key id");
    EXPECT_FALSE(state.engine_wake->load());
    base::lock(engine::connectors_to_run())->clear();
}

}  // namespace
}  // namespace kv::commands
