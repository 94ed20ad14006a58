// Answers and stored texts stay bounded whatever a caller sends: an error answer names a long
// value of the caller's cut as the log cuts it, with its length, and the texts that nothing
// else bounds (titles, names, list entries) are refused past their length, through the
// dispatcher over a real store. What was stored before the bounds stays as it is.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "bridge/command_caller.h"
#include "store/settings.h"

namespace kv::bridge {
namespace {

using nlohmann::json;
using testing::CommandCaller;

constexpr size_t kThreeMb = 3'000'000;

// A row of a table of calls: the command and its arguments, and the answer text due.
struct AnsweredCall {
    const char* what;
    const char* command;
    json args;
    std::string answer;
};

TEST(BoundedAnswers, AnErrorAnswerCutsTheCallersLongValueAndSaysItsLength) {
    CommandCaller program;
    program.manage_state();
    const std::string huge(kThreeMb, 'v');
    const std::string cut = std::string(2'000, 'v') + "… (3000000 characters in all)";
    const AnsweredCall cases[] = {
        {"a wrong-typed value",
         "set_paused",
         {{"paused", huge}},
         "error: invalid args `paused` for command `set_paused`: invalid type: string \"" + cut +
             "\", expected a boolean"},
        {"a pane that is none",
         "open_settings_pane",
         {{"pane", huge}},
         "error: unknown settings pane: " + cut},
        {"a wrong-typed entry deep in a list",
         "memory_facts",
         {{"ids", {1, 2, huge}}},
         "error: invalid args `ids` for command `memory_facts`: invalid type: string \"" + cut +
             "\", expected i64"},
    };
    for (const AnsweredCall& c : cases) {
        const std::string answer = program.call(c.command, c.args);
        EXPECT_LT(answer.size(), 10'000u) << c.what;
        EXPECT_EQ(answer, c.answer) << c.what;
    }
    // A value within the bound is named whole.
    EXPECT_EQ(program.call("open_settings_pane", {{"pane", std::string(2'000, 'p')}}),
              "error: unknown settings pane: " + std::string(2'000, 'p'));
}

TEST(BoundedAnswers, TextsPastTheirLengthAreRefusedAndWhatWasStoredStays) {
    CommandCaller program;
    state::AppState& state = program.manage_state();
    // Stored before the bounds: never refused again, kept by every later save.
    const std::string stored_long(5'000, 's');
    base::lock(state.settings)->excludedApps = {stored_long};
    const int64_t conversation = [&] {
        auto store = base::lock(state.store);
        auto id = store->new_conversation("First", 1'700'000'000'000);
        EXPECT_TRUE(id) << id.error();
        return id.value_or(0);
    }();
    const std::string name_over(1'001, 'n');
    const std::string title_over(10'001, 't');
    const AnsweredCall cases[] = {
        {"an app never to capture",
         "update_settings",
         {{"settings", {{"excludedApps", {"Slack", name_over}}}}},
         "error: At most 1000 characters can be given for an entry of programs never to capture; "
         "1001 were given."},
        {"a conversation's title",
         "rename_conversation",
         {{"id", conversation}, {"title", title_over}},
         "error: At most 10000 characters can be given for a title; 10001 were given."},
        {"an alias",
         "set_alias",
         {{"entityId", 1}, {"alias", name_over}},
         "error: At most 1000 characters can be given for an alias; 1001 were given."},
        {"a meeting's title",
         "rename_meeting",
         {{"id", 1}, {"title", title_over}},
         "error: At most 10000 characters can be given for a title; 10001 were given."},
        {"a speaker's name",
         "rename_speaker",
         {{"id", 1}, {"label", "S1"}, {"name", name_over}},
         "error: At most 1000 characters can be given for a name; 1001 were given."},
    };
    for (const AnsweredCall& c : cases)
        EXPECT_EQ(program.call(c.command, c.args), c.answer) << c.what;
    EXPECT_EQ(base::lock(state.settings)->excludedApps, std::vector<std::string>{stored_long});

    // Another change saves, and the long entry stored before stays as it was.
    const std::string saved =
        program.call("update_settings", {{"settings", {{"displayName", "Ada"}}}});
    ASSERT_TRUE(saved.starts_with("ok: ")) << saved.substr(0, 300);
    EXPECT_EQ(json::parse(saved.substr(4))["excludedApps"], json::array({stored_long}));
    // At the bounds themselves the texts are taken.
    EXPECT_EQ(program.call("rename_conversation",
                           {{"id", conversation}, {"title", std::string(10'000, 't')}}),
              "ok: null");
    const std::string listed = program.call(
        "update_settings", {{"settings", {{"excludedApps", {std::string(1'000, 'a')}}}}});
    ASSERT_TRUE(listed.starts_with("ok: ")) << listed.substr(0, 300);
    EXPECT_EQ(json::parse(listed.substr(4))["excludedApps"],
              json::array({std::string(1'000, 'a')}));
}

}  // namespace
}  // namespace kv::bridge
