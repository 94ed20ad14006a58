// The task operations on a real encrypted database: the listings and their filters, the word
// search, the counts, and the user's and the engine's closings.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/knowledge_records.h"
#include "store/knowledge_rows.h"
#include "store/neighbour_rows.h"
#include "store/normal_forms.h"
#include "support/memory_fixture.h"

namespace kv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TasksTest : public KnowledgeStoreTest {
  protected:
    static std::vector<std::string> texts(const Result<std::vector<store::Task>>& tasks) {
        EXPECT_TRUE(tasks) << tasks.error();
        std::vector<std::string> out;
        if (tasks)
            for (const store::Task& t : *tasks) out.push_back(t.text);
        return out;
    }
};

TEST_F(TasksTest, SearchFindsEveryWordInTheNormalForm) {
    const int64_t memory = memory_at(1'000, 60'000);
    task(memory, "Send the revised Q4 budget to finance");
    task(memory, "Don't forget the Zoë report");
    task(memory, "Budget review");
    struct Case {
        const char* text;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"send budget", {"Send the revised Q4 budget to finance"}},
        {"Send Budget", {"Send the revised Q4 budget to finance"}},  // words lower-cased first
        {"don't forget", {"Don't forget the Zoë report"}},  // "don" and "forget"; "t" too short
        {"ZOË", {"Don't forget the Zoë report"}},           // three characters, four bytes
        {"port", {"Don't forget the Zoë report"}},          // inside a longer word
        {"budget", {"Send the revised Q4 budget to finance", "Budget review"}},
    };
    for (const Case& c : cases) {
        auto found = texts(store().search_tasks(c.text, 4));
        std::ranges::sort(found);
        std::vector<std::string> expected = c.found;
        std::ranges::sort(expected);
        EXPECT_EQ(found, expected) << c.text;
    }
    EXPECT_THAT(texts(store().search_tasks("budget", 1)), ::testing::SizeIs(1));
}

TEST_F(TasksTest, SearchWithoutWordsRunsNoStatement) {
    task(memory_at(1'000, 60'000), "Send the budget");
    exec("ALTER TABLE tasks RENAME TO tasks_away");  // any listing would fail from here on
    for (const char* text : {"", "to do it", "ü", "-- ,, !!", "\xff\xfe\xfd", "ab\xc3"}) {
        EXPECT_THAT(texts(store().search_tasks(text, 4)), IsEmpty()) << text;
    }
    EXPECT_FALSE(store().search_tasks("budget", 4));
}

TEST_F(TasksTest, SearchBindsItsWords) {
    task(memory_at(1'000, 60'000), "Send the budget");
    for (const char* text : {"budget') > 0 OR 1=1 --", "budget\" ?2 ?3", "budget%"}) {
        EXPECT_THAT(texts(store().search_tasks(text, 4)), ElementsAre("Send the budget")) << text;
    }
}

TEST_F(TasksTest, IgnoredMemoriesLeaveTheListingsButNotTheEnginesQueries) {
    struct Feedback {
        std::optional<std::string> feedback;
        bool listed;
    };
    const Feedback cases[] = {{std::nullopt, true}, {"keep", true}, {"ignore", false}};
    for (const Feedback& c : cases) {
        exec("DELETE FROM memories");
        MemoryRow row;
        row.feedback = c.feedback;
        const int64_t memory = memory_at(1'000, 60'000, row);
        const int64_t id = task(memory, "Send the budget", 500);
        exec(
            fmt::format("INSERT INTO entities(id, kind, name, normalized, first_seen, last_seen) "
                        "VALUES (9, 'person', "
                        "'Anna', 'anna', 0, 0) ON CONFLICT DO NOTHING; INSERT INTO memory_entities "
                        "VALUES ({}, 9)",
                        memory));
        const std::string label = c.feedback.value_or("NULL");
        const size_t listed = c.listed ? 1 : 0;
        EXPECT_EQ(texts(store().search_tasks("budget", 4)).size(), listed) << label;
        EXPECT_EQ(texts(store().tasks_by_status("open", 10)).size(), listed) << label;
        EXPECT_EQ(texts(store().open_tasks_created_between(0, 1'000)).size(), listed) << label;
        EXPECT_EQ(store().count_open_tasks_created_between(0, 1'000).value_or(-1), int64_t(listed))
            << label;
        EXPECT_EQ(texts(store().open_tasks_of_entity(9, 5)).size(), listed) << label;
        // The engine's own queries see every memory.
        EXPECT_THAT(store()
                        .task_texts_of_activity(activity_of(memory))
                        .value_or(std::vector<std::string>{}),
                    ElementsAre("Send the budget"));
        auto open = store().memories_with_open_tasks();
        ASSERT_TRUE(open) << open.error();
        EXPECT_EQ(open->size(), 1u) << label;
        EXPECT_TRUE(open->contains(memory)) << label << " task " << id;
    }
}

TEST_F(TasksTest, AWindowListsThirtyAndCountsAll) {
    const int64_t memory = memory_at(1'000, 60'000);
    for (int i = 0; i < 45; ++i) task(memory, fmt::format("Task number {}", i), 10'000 + i);
    task(memory, "Created at the end", 20'000);   // outside [from, to)
    task(memory, "Created at the start", 9'000);  // inside
    auto listed = texts(store().open_tasks_created_between(9'000, 20'000));
    ASSERT_EQ(listed.size(), 30u);
    EXPECT_EQ(listed.front(), "Task number 44");  // newest first
    EXPECT_EQ(store().count_open_tasks_created_between(9'000, 20'000).value_or(-1), 46);
}

TEST_F(TasksTest, ListingsByStatusOrderByClosingOrStart) {
    const int64_t early = memory_at(1'000, 60'000);
    const int64_t late = memory_at(100'000, 60'000);
    const int64_t closed_late = task(early, "Closed today");
    const int64_t closed_early = task(late, "Closed yesterday");
    task(early, "Open from the early memory");
    task(late, "Open from the late memory");
    ASSERT_TRUE(store().set_task_status(closed_late, "done", 900'000));
    ASSERT_TRUE(store().set_task_status(closed_early, "done", 800'000));
    EXPECT_THAT(texts(store().tasks_by_status("done", 10)),
                ElementsAre("Closed today", "Closed yesterday"));
    EXPECT_THAT(texts(store().tasks_by_status("open", 10)),
                ElementsAre("Open from the late memory", "Open from the early memory"));
    EXPECT_THAT(texts(store().tasks_by_status("open", 0)), IsEmpty());
    EXPECT_THAT(texts(store().tasks_by_status("later", 10)), IsEmpty());

    auto rows = store().tasks_of_memory(early);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(0),
              (store::MemoryTaskRow{closed_late, "Closed today", "done", 1'000, 900'000, ""}));
    EXPECT_EQ(rows->at(1).closed_at, std::nullopt);
    EXPECT_THAT(store().tasks_of_memory(late + 10).value_or(std::vector<store::MemoryTaskRow>{}),
                IsEmpty());
}

TEST_F(TasksTest, ClosingsByTheUserAndTheEngine) {
    const int64_t memory = memory_at(1'000, 60'000);
    const int64_t evidence = memory_at(2'000, 60'000);
    const int64_t open = task(memory, "Send the budget");
    const int64_t dismissed = task(memory, "Call the bank");
    ASSERT_TRUE(store().set_task_status(dismissed, "dismissed", 50));

    EXPECT_EQ(store().close_task_by_engine(dismissed, "It was sent", evidence, 60).value_or(true),
              false);
    EXPECT_EQ(store().close_task_by_engine(open + 100, "nothing", evidence, 60).value_or(true),
              false);
    EXPECT_EQ(store().close_task_by_engine(open, "Sent on Monday", evidence, 70).value_or(false),
              true);

    auto done = store().tasks_by_status("done", 10);
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(done->size(), 1u);
    const store::Task& closed = done->front();
    EXPECT_EQ(closed.closed_by, "quobel");
    EXPECT_EQ(closed.evidence, "Sent on Monday");
    EXPECT_EQ(closed.evidence_memory_id, evidence);
    EXPECT_EQ(closed.title, "A title");
    EXPECT_EQ(closed.app_name, "Mail");
    EXPECT_EQ(closed.activity_id, activity_of(memory));
    EXPECT_THAT(texts(store().tasks_by_status("dismissed", 10)), ElementsAre("Call the bank"));

    // Reopening clears every closing column; the user's closing then records "you" and no evidence.
    ASSERT_TRUE(store().set_task_status(open, "open", 999));
    EXPECT_EQ(text_of(fmt::format(
                  "SELECT status || '|' || ifnull(closed_at, 'NULL') || '|' || ifnull(closed_by, "
                  "'NULL') || '|' || ifnull(evidence, 'NULL') || '|' || ifnull(evidence_memory_id, "
                  "'NULL') FROM tasks WHERE id = {}",
                  open)),
              "open|NULL|NULL|NULL|NULL");
    ASSERT_TRUE(store().set_task_status(open, "done", 80));
    auto again = store().tasks_by_status("done", 10);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->front().closed_by, "you");
    EXPECT_EQ(again->front().evidence, std::nullopt);
    EXPECT_EQ(again->front().evidence_memory_id, std::nullopt);

    EXPECT_TRUE(store().set_task_status(open + 100, "done", 1));  // an unknown id is no error
}

TEST_F(TasksTest, AWrongTypeFailsTheWholeListing) {
    const int64_t memory = memory_at(1'000, 60'000);
    task(memory, "Send the budget", 1'000);
    task(memory_at(5'000, 60'000), "Send the report", 2'000);
    // The program never stores a NULL program name; an older or damaged file may hold one.
    exec("PRAGMA writable_schema = ON");
    exec(
        "UPDATE sqlite_master SET sql = replace(sql, 'app_name TEXT NOT NULL', 'app_name TEXT') "
        "WHERE name = "
        "'activities'");
    exec(fmt::format("PRAGMA schema_version = {}", int_of("PRAGMA schema_version") + 1));
    exec("PRAGMA writable_schema = OFF");
    exec(fmt::format("UPDATE activities SET app_name = NULL WHERE id = {}", activity_of(memory)));

    for (auto listing :
         {+[](store::Store& s) { return s.tasks_by_status("open", 10); },
          +[](store::Store& s) { return s.search_tasks("send", 10); },
          +[](store::Store& s) { return s.open_tasks_created_between(0, 10'000); }}) {
        auto tasks = listing(store());
        ASSERT_FALSE(tasks);
        EXPECT_THAT(tasks.error(), ::testing::HasSubstr("Invalid column type Null at index: 6"));
    }
    exec(fmt::format("UPDATE activities SET app_name = 'Mail' WHERE id = {}", activity_of(memory)));
    exec("UPDATE tasks SET created_at = 'yesterday' WHERE text = 'Send the budget'");
    auto tasks = store().tasks_by_status("open", 10);
    ASSERT_FALSE(tasks);
    EXPECT_THAT(tasks.error(), ::testing::HasSubstr("Invalid column type Text at index: 4"));
}

}  // namespace
}  // namespace kv::testing
