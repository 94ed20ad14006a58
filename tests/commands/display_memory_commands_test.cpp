// The memories page's round trip through the real web view on an X display (Xvfb with openbox,
// tests/run_with_display.sh): the page lists the memories, edits one from what it showed, and
// hears "memories-changed".
#include <gtest/gtest.h>

#include "support/desktop_fixture.h"

namespace kv::commands {
namespace {

using nlohmann::json;
using testing::eventually;

using DisplayMemoryCommands = testing::DispatchingDesktopFixture;

TEST_F(DisplayMemoryCommands, ThePageListsEditsAndHearsTheChange) {
    {
        auto store = base::lock(state->store);
        ASSERT_TRUE(store->db().exec(
            "INSERT INTO activities(id, app_name, window_title, started_at, ended_at, scope) "
            "VALUES "
            "(1, 'Mail', 'Budget', 1000, 61000, 'work'), (2, 'Slack', 'Launch', 2000, 62000, "
            "'work');"
            "INSERT INTO memories(id, activity_id, created_at, kind, title, summary, people, "
            "organizations, dates, "
            "numbers, projects, decisions, keep, confidence, dropped, model, group_key) VALUES "
            "(10, 1, 1, 'email', 'Budget for Q3', 'Agreed.', '[\"Ann\"]', '[]', '[]', '[]', '[]', "
            "'[]', 1, 0.9, 0, "
            "'m', 'a'), (11, 2, 1, 'chat', 'Launch date', 'Friday.', '[]', '[]', '[]', '[]', '[]', "
            "'[]', 1, 0.9, 0, "
            "'m', 'b');"));
    }
    listen_in("main", "memories-changed");
    json answer = page(
        "main",
        "var cards = await kovalune.invoke('list_memories', {keptOnly: true, limit: 200, "
        "droppedOnly: false});"
        "var c = cards[1];"
        "var before = {title: c.title, summary: c.summary, people: c.people, organizations: "
        "c.organizations,"
        "  projects: c.projects, decisions: c.decisions};"
        "var edit = Object.assign({}, before, {title: 'Budget for Q4', people: ['Ann', ' ann ', "
        "'Bo']});"
        "var saved = await kovalune.invoke('update_memory', {id: c.id, edit: edit, before: "
        "before});"
        "var stale = null;"
        "try { await kovalune.invoke('update_memory', {id: c.id, edit: edit, before: before}); }"
        "catch (e) { stale = e; }"
        "return {ids: cards.map(function (x) { return x.id; }), saved: saved, stale: stale};");
    EXPECT_EQ(answer["ids"], json::array({11, 10}));
    EXPECT_EQ(answer["saved"]["title"], "Budget for Q4");
    EXPECT_EQ(answer["saved"]["people"], json::array({"Ann", "Bo"}));
    EXPECT_EQ(answer["stale"], "This memory changed while you were editing it. Open it again.");
    ASSERT_TRUE(eventually([&] { return heard("main").size() == 1; }));
    EXPECT_EQ(heard("main")[0], nullptr);
}

}  // namespace
}  // namespace kv::commands
