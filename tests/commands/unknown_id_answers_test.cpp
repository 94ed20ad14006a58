// What the edit commands answer for an id that names nothing (a row deleted in another window
// since the page listed it), through the dispatcher over a real encrypted database: the
// answer the front end relies on, and that nothing stored changes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/command_caller.h"

namespace kv::commands {
namespace {

using nlohmann::json;
using testing::CommandCaller;

class UnknownIdAnswers : public ::testing::Test {
  protected:
    CommandCaller program;
    state::AppState& state = program.manage_state();

    void SetUp() override {
        exec(
            "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) VALUES "
            "('Editor', 'Plan', 1, 2, "
            "'work');"
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
            "organizations, dates, numbers, "
            "projects, decisions, keep, confidence, dropped, model, group_key) VALUES "
            "(last_insert_rowid(), 1, 'note', "
            "'T', 'S', '[]', '[]', '[]', '[]', '[]', '[]', 1, 0.9, 0, 'm', 'g');"
            "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, created_at) "
            "VALUES "
            "(last_insert_rowid(), 'Atlas', 'launch', 'May', 'atlas|launch', 1, 1);"
            "INSERT INTO tasks(memory_id, text, normalized, created_at) SELECT MAX(id), 'Send the "
            "plan', 'send the plan', 1 "
            "FROM memories;"
            "INSERT INTO conversations(title, created_at, updated_at) VALUES ('Chat', 1, 1);"
            "INSERT INTO board_links(from_key, to_key, label, created_at) VALUES ('m:1', 'e:1', "
            "'old', 1);");
    }
    void exec(const std::string& sql) {
        auto done = base::lock(state.store)->db().exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    // Every row of the tables the commands write, one text to compare.
    std::string rows() {
        auto store = base::lock(state.store);
        std::string out;
        for (const char* sql :
             {"SELECT group_concat(id || '|' || title || '|' || updated_at) FROM conversations",
              "SELECT group_concat(id || '|' || label) FROM board_links",
              "SELECT group_concat(id || '|' || status || '|' || COALESCE(closed_at, '-')) FROM "
              "tasks",
              "SELECT group_concat(id || '|' || status || '|' || origin) FROM facts",
              "SELECT group_concat(id || '|' || window_title) FROM activities"}) {
            auto text = store->db().query_text(sql);
            EXPECT_TRUE(text) << text.error();
            out += (text && *text ? **text : "(none)") + "\n";
        }
        return out;
    }
};

TEST_F(UnknownIdAnswers, EachCommandAnswersAsTheFrontEndExpects) {
    const int64_t unknown = 1'000;
    struct Case {
        const char* command;
        json args;
        const char* answer;
    };
    const Case cases[] = {
        {"rename_conversation", {{"id", unknown}, {"title", "Renamed"}}, "ok: null"},
        {"set_board_link_label", {{"id", unknown}, {"label", "new"}}, "ok: null"},
        {"set_task_status", {{"id", unknown}, {"status", "done"}}, "ok: null"},
        {"retract_fact", {{"id", unknown}}, "ok: null"},
        {"get_activity", {{"id", unknown}}, "error: Query returned no rows"},
        {"leave_org", json::object(), "ok: null"},
        // Writes that name the unknown row by a foreign key say so in words of their own.
        {"set_alias",
         {{"entityId", unknown}, {"alias", "Chief"}},
         "error: No person, organisation or project has the id 1000."},
        {"ask",
         {{"question", "When is the launch?"}, {"conversationId", unknown}},
         "error: No conversation has the id 1000."},
    };
    for (const Case& c : cases) {
        const std::string before = rows();
        EXPECT_EQ(program.call(c.command, c.args), c.answer) << c.command;
        EXPECT_EQ(rows(), before) << c.command;
    }
}

}  // namespace
}  // namespace kv::commands
