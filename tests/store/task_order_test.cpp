// The order of the task listings by status (newest closing, else newest activity start) as the
// stored order key keeps it, after every kind of write that moves a task in that order, and on
// a file made before the key existed. Each listing is compared with the same listing computed
// from the rows themselves.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/knowledge_records.h"
#include "store/knowledge_rows.h"
#include "support/memory_fixture.h"

namespace kv::testing {
namespace {

class TaskOrder : public KnowledgeStoreTest {
  protected:
    // The ids listed for `status`, at most `limit`.
    std::vector<int64_t> listed(const std::string& status, uint32_t limit) {
        auto tasks = store().tasks_by_status(status, limit);
        EXPECT_TRUE(tasks) << tasks.error();
        std::vector<int64_t> ids;
        if (tasks)
            for (const store::Task& t : *tasks) ids.push_back(t.id);
        return ids;
    }
    // The same listing from the rows: closing time, else the activity's start; the newer id
    // first among equals.
    std::vector<int64_t> from_rows(const std::string& status, uint32_t limit) {
        auto select = db().prepare(
            "SELECT t.id FROM tasks t JOIN memories m ON m.id = t.memory_id JOIN activities a ON "
            "a.id = m.activity_id "
            "WHERE t.status = ?1 AND m.feedback IS NOT 'ignore' ORDER BY COALESCE(t.closed_at, "
            "a.started_at) DESC, "
            "t.id DESC LIMIT ?2");
        EXPECT_TRUE(select) << select.error();
        std::vector<int64_t> ids;
        if (!select) return ids;
        select->bind_all(status, int64_t{limit});
        while (select->step().value_or(false)) ids.push_back(select->int64(0));
        return ids;
    }
    void expect_same_order(const std::string& step) {
        for (const char* status : {"open", "done", "dismissed"}) {
            for (uint32_t limit : {1u, 3u, 100u}) {
                EXPECT_EQ(listed(status, limit), from_rows(status, limit))
                    << step << ", " << status << ", " << limit;
            }
        }
    }
};

TEST_F(TaskOrder, EveryWriteKeepsTheListingOrder) {
    const int64_t early = memory_at(1'000, 60'000);
    const int64_t middle = memory_at(50'000, 60'000);
    const int64_t late = memory_at(100'000, 60'000);
    MemoryRow ignored;
    ignored.feedback = "ignore";
    const int64_t hidden = memory_at(200'000, 60'000, ignored);
    const int64_t a = task(early, "Send the budget");
    const int64_t b = task(middle, "Call the bank");
    const int64_t c = task(late, "Book the room");
    const int64_t d = task(late, "Book the train");  // the same start as c: the newer id first
    task(hidden, "Never listed");
    const int64_t e = task(middle, "Review the plan", 2'000, "dismissed");
    expect_same_order("new tasks");
    EXPECT_EQ(listed("open", 10), (std::vector<int64_t>{d, c, b, a}));

    struct Step {
        std::string name;
        std::function<void()> write;
    };
    const std::vector<Step> steps = {
        {"closed by the user", [&] { ASSERT_TRUE(store().set_task_status(a, "done", 900'000)); }},
        {"closed later", [&] { ASSERT_TRUE(store().set_task_status(b, "done", 950'000)); }},
        {"closed by the engine",
         [&] { ASSERT_TRUE(store().close_task_by_engine(c, "Booked", late, 10)); }},
        {"reopened", [&] { ASSERT_TRUE(store().set_task_status(b, "open", 990'000)); }},
        {"dismissed", [&] { ASSERT_TRUE(store().set_task_status(d, "dismissed", 5)); }},
        {"an activity's start moved",
         [&] {
             exec(fmt::format("UPDATE activities SET started_at = 300000 WHERE id = {}",
                              activity_of(early)));
         }},
        {"a memory moved to another activity",
         [&] {
             ActivityRow moved;
             moved.window_title = "moved";
             moved.started_at = 400'000;
             moved.ended_at = 460'000;
             const int64_t activity = add_activity(moved);
             exec(fmt::format("UPDATE memories SET activity_id = {} WHERE id = {}", activity,
                              middle));
         }},
        {"a task moved to another memory",
         [&] { exec(fmt::format("UPDATE tasks SET memory_id = {} WHERE id = {}", early, e)); }},
        {"a row written with its closing time but open",
         [&] {
             exec(
                 fmt::format("INSERT INTO tasks(memory_id, text, normalized, status, created_at, "
                             "closed_at) VALUES "
                             "({}, 'Odd', 'odd', 'open', 1, 5)",
                             late));
         }},
        {"the ignore mark lifted",
         [&] { exec(fmt::format("UPDATE memories SET feedback = NULL WHERE id = {}", hidden)); }},
        {"a memory deleted",
         [&] { exec(fmt::format("DELETE FROM memories WHERE id = {}", late)); }},
    };
    for (const Step& step : steps) {
        step.write();
        expect_same_order(step.name);
    }
}

TEST_F(TaskOrder, AFileWithoutTheOrderKeyGetsItOnOpen) {
    const int64_t early = memory_at(1'000, 60'000);
    const int64_t late = memory_at(100'000, 60'000);
    task(early, "Send the budget");
    const int64_t closed = task(late, "Call the bank");
    task(late, "Book the room");
    ASSERT_TRUE(store().set_task_status(closed, "done", 500'000));
    // As an older version left the file: no key, no index, no triggers.
    exec(
        "DROP INDEX idx_tasks_listed; DROP TRIGGER tasks_listed_ai; DROP TRIGGER tasks_listed_au; "
        "DROP TRIGGER activities_listed_au; DROP TRIGGER memories_listed_au; ALTER TABLE tasks "
        "DROP COLUMN listed_at");
    store_.reset();
    auto opened = store::Store::open_file(dir_ / "memory.db", keyring_);
    ASSERT_TRUE(opened) << opened.error();
    store_.emplace(std::move(*opened));

    EXPECT_EQ(int_of("SELECT count(*) FROM tasks WHERE listed_at IS NULL"), 0);
    expect_same_order("reopened file");
    task(early, "Written after the open");
    expect_same_order("a task after the open");
}

}  // namespace
}  // namespace kv::testing
