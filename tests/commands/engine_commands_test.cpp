// The commands that wake the memory engine, called through the dispatcher as the front end
// calls them.
#include "commands/engine_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge/command_caller.h"
#include "connectors/spec.h"
#include "engine/connector_queue.h"
#include "state/app_state.h"

namespace kv::commands {
namespace {

using testing::CommandCaller;

TEST(EngineCommands, ProcessNowAndRunConnectorWakeTheEngine) {
    base::lock(engine::connectors_to_run())->clear();
    CommandCaller program;
    state::AppState& state = program.manage_state();

    EXPECT_EQ(program.call("process_now"), "ok: null");
    EXPECT_TRUE(state.engine_wake->exchange(false));

    // The id goes in as given, again when it is queued already, once a connector has it.
    const std::filesystem::path dir = connectors::connectors_dir(state.db_path);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "mail.json") << R"({"name": "Mail", "kind": "script", "command": "x"})";
    std::ofstream(dir / "broken.json") << R"({"name": "Broken", "kind": "HTTP"})";
    EXPECT_EQ(program.call("run_connector", {{"id", "mail"}}), "ok: null");
    EXPECT_TRUE(state.engine_wake->exchange(false));
    EXPECT_EQ(program.call("run_connector", {{"id", "mail"}}), "ok: null");
    EXPECT_TRUE(state.engine_wake->exchange(false));
    EXPECT_EQ(*base::lock(engine::connectors_to_run()), (std::vector<std::string>{"mail", "mail"}));

    // An id that names no connector, or one that does not load, would never run: refused,
    // nothing queued, the engine left asleep.
    const struct {
        const char* id;
        const char* answer;
    } refused[] = {
        {" mail ", R"(error: No connector has the id " mail ".)"},
        {"Mail", R"(error: No connector has the id "Mail".)"},
        {"", R"(error: No connector has the id "".)"},
        {"broken",
         R"(error: The connector broken cannot run: kind must be http, script or mcp (got "HTTP"))"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(program.call("run_connector", {{"id", r.id}}), r.answer) << r.id;
        EXPECT_FALSE(state.engine_wake->load()) << r.id;
    }
    EXPECT_EQ(base::lock(engine::connectors_to_run())->size(), 2u);

    EXPECT_EQ(program.call("run_connector"),
              "error: invalid args `id` for command `run_connector`: command run_connector missing "
              "required key id");
    EXPECT_FALSE(state.engine_wake->load());
    base::lock(engine::connectors_to_run())->clear();
}

}  // namespace
}  // namespace kv::commands
