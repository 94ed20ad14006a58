// The commands that wake the memory engine, called through the dispatcher as the front end
// calls them.
#include "commands/engine_commands.h"

#include <gtest/gtest.h>

#include "engine/connector_queue.h"
#include "lib/command_caller.h"

namespace kv::commands {
namespace {

using testing::CommandCaller;

TEST(EngineCommands, ProcessNowAndRunConnectorWakeTheEngine) {
    lib::lock(engine::connectors_to_run())->clear();
    CommandCaller program;
    lib::AppState& state = program.manage_state();

    EXPECT_EQ(program.call("process_now"), "ok: null");
    EXPECT_TRUE(state.engine_wake->exchange(false));

    // The id goes in as given, again when it is queued already.
    EXPECT_EQ(program.call("run_connector", {{"id", " mail "}}), "ok: null");
    EXPECT_TRUE(state.engine_wake->exchange(false));
    EXPECT_EQ(program.call("run_connector", {{"id", " mail "}}), "ok: null");
    EXPECT_TRUE(state.engine_wake->exchange(false));
    EXPECT_EQ(*lib::lock(engine::connectors_to_run()), (std::vector<std::string>{" mail ", " mail "}));

    EXPECT_EQ(program.call("run_connector"), "error: invalid args `id` for command `run_connector`: command run_connector missing required key id");
    EXPECT_FALSE(state.engine_wake->load());
    lib::lock(engine::connectors_to_run())->clear();
}

}  // namespace
}  // namespace kv::commands
