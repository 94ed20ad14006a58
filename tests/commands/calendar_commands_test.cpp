// upcoming_events through the dispatcher with the stand-in calendar helper: the hour count the
// helper is started with, and the counts refused before it runs.
#include "commands/calendar_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/command_caller.h"
#include "signals/signal_state.h"

namespace kv::commands {
namespace {

using nlohmann::json;

TEST(CalendarCommands, TheHoursAskedOfTheHelper) {
    testing::CommandCaller program;
    state::AppState& state = program.manage_state();
    testing::CalendarFolder calendar;
    state.resource_dir = calendar.resources();
    base::lock(state.settings)->calendarEnabled = true;
    calendar.behave(R"({"events":[]})");

    struct Case {
        json args;
        const char* answer;
        const char* helper_args;  // the helper's argument list, or "" when it must not run
    };
    const Case cases[] = {
        {json::object(), "ok: []", "[\"24\"]\n"},
        {{{"hours", nullptr}}, "ok: []", "[\"24\"]\n"},
        {{{"hours", 0}}, "ok: []", "[\"0\"]\n"},
        {{{"hours", 336}}, "ok: []", "[\"336\"]\n"},
        {{{"hours", 1000}}, "ok: []", "[\"336\"]\n"},
        {{{"hours", -1}},
         "error: invalid args `hours` for command `upcoming_events`: invalid value: integer `-1`, "
         "expected u32",
         ""},
        {{{"hours", 4294967296LL}},
         "error: invalid args `hours` for command `upcoming_events`: invalid value: integer "
         "`4294967296`, expected u32",
         ""},
    };
    std::string log;
    for (const Case& c : cases) {
        EXPECT_EQ(program.call("upcoming_events", c.args), c.answer) << c.args.dump();
        log += c.helper_args;
        EXPECT_EQ(calendar.arguments(), log) << c.args.dump();
    }
}

}  // namespace
}  // namespace kv::commands
