// Saving a memory: one transaction that replaces the activity's memory, carries over what the
// user did to the earlier one, stores facts, entities and tasks by their rules, and leaves the
// database exactly as it was when any write fails.
#include "store/memory_save.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/columns.h"
#include "store/memory_card.h"
#include "support/log_capture.h"
#include "support/memory_fixture.h"

namespace kv {
namespace {

using store::ExtractedMemory;
using store::NewFact;
using Texts = std::vector<std::string>;

constexpr int64_t kNow = 10'000'000'000;
constexpr int64_t kStart = 9'000'000'000;

ExtractedMemory extracted() {
    ExtractedMemory m;
    m.kind = "email";
    m.title = "Budget review";
    m.summary = "Anna sent the budget.";
    m.people = {" Anna Berg "};
    m.organizations = {"Acme"};
    m.projects = {"Atlas"};
    m.dates = {"May 3"};
    m.numbers = {"12,000"};
    m.decisions = {"Ship Friday"};
    m.facts = {{" Budget ", "total", " 12,000 ", "theirs", "agreed"}};
    m.tasks = {"Review the budget draft"};
    m.task_owners = {" Anna "};
    m.model = "qwen";
    m.confidence = 0.75;
    m.dropped = 1;
    m.keep = true;
    return m;
}

class MemorySave : public testing::MemoryStoreTest {
  protected:
    void SetUp() override {
        MemoryStoreTest::SetUp();
        testing::ActivityRow a;
        a.app_name = "Chrome";
        a.window_title = "Budget";
        a.url = "https://Mail.Example/inbox/?x=1";
        a.started_at = kStart;
        a.ended_at = kStart + 1000;
        activity_ = add_activity(a);
    }

    int64_t save(const ExtractedMemory& m, int64_t now = kNow) {
        auto id = store().save_memory(activity_, m, now);
        EXPECT_TRUE(id) << id.error();
        return id ? *id : -1;
    }
    std::string rows(const std::string& sql) {
        return text_of("SELECT group_concat(r, ' ; ') FROM (" + sql + ")").value_or("");
    }
    std::string facts() {
        return rows(
            "SELECT subject || '|' || attribute || '|' || value || '|' || key || '|' || origin || "
            "'|' || status "
            "|| '|' || owner || '|' || stance || '|' || as_of AS r FROM facts ORDER BY id");
    }
    std::string tasks() {
        return rows(
            "SELECT text || '|' || normalized || '|' || status || '|' || created_at || '|' || "
            "COALESCE(closed_at, '-') || '|' || owner || '|' || COALESCE(closed_by, '-') || '|' || "
            "COALESCE(evidence, '-') AS r FROM tasks ORDER BY id");
    }
    std::string entities() {
        return rows("SELECT kind || ':' || name || ':' || mentions AS r FROM entities ORDER BY id");
    }

    int64_t activity_ = 0;
};

TEST_F(MemorySave, AFirstSaveStoresTheMemoryWithItsFactsEntitiesAndTasks) {
    const int64_t id = save(extracted());
    auto card = *store().memory_card(id);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->activity_id, activity_);
    EXPECT_EQ(card->created_at, kNow);
    EXPECT_EQ(card->people, (Texts{" Anna Berg "}));  // stored untrimmed
    EXPECT_EQ(card->decisions, (Texts{"Ship Friday"}));
    EXPECT_EQ(card->group_key, "https://mail.example/inbox");
    EXPECT_FALSE(card->feedback);
    EXPECT_EQ(card->visibility, "");
    EXPECT_EQ(card->dropped, 1);
    EXPECT_EQ(text_of("SELECT memory_status FROM activities"), "done");
    EXPECT_EQ(facts(), fmt::format("Budget|total|12,000|budget|total|model|active|theirs|agreed|{}",
                                   kStart));
    EXPECT_EQ(
        tasks(),
        fmt::format("Review the budget draft|review the budget draft|open|{}|-|Anna|-|-", kNow));
    EXPECT_EQ(entities(), "person:Anna Berg:1 ; org:Acme:1 ; project:Atlas:1");
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM memory_entities"), 3);
}

TEST_F(MemorySave, APinnedOrEditedMemoryStays) {
    for (const char* mark : {"pinned = 1", "edited_at = 5"}) {
        exec("DELETE FROM memories");
        testing::MemoryRow kept;
        kept.title = "Mine";
        const int64_t id = add_memory(activity_, kept);
        exec(fmt::format("UPDATE memories SET {}", mark));
        exec("UPDATE activities SET memory_status = 'pending'");
        testing::LogCapture log;
        ExtractedMemory m = extracted();
        m.summary = "Key AKIAIOSFODNN7EXAMPLE";
        EXPECT_EQ(save(m), id) << mark;
        EXPECT_EQ(text_of("SELECT title FROM memories"), "Mine");
        EXPECT_EQ(int_of("SELECT COUNT(*) + 1 FROM facts"), 1);
        EXPECT_EQ(text_of("SELECT memory_status FROM activities"), "done");
        EXPECT_EQ(log.matching("sensitive: activity").size(), 1u)
            << "the scan has run all the same";
    }
}

TEST_F(MemorySave, ASecondSaveCarriesOverWhatTheUserDid) {
    const int64_t first = save(extracted());
    // The user: feedback sent, the memory made private, a fact corrected, a task closed with
    // its evidence, and an older task of the memory that the new extraction will not find.
    exec(
        fmt::format("UPDATE memories SET feedback = 'keep', feedback_sent_at = 777, visibility = "
                    "'private' WHERE id = {}",
                    first));
    exec("UPDATE facts SET status = 'retracted', origin = 'user'");
    exec(fmt::format(
        "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, origin, status, "
        "created_at) "
        "VALUES ({}, 'Budget', 'Total', '13,000', 'budget|total', 42, 'user', 'active', 43)",
        first));
    exec(
        "UPDATE tasks SET status = 'done', closed_at = 555, closed_by = 'commitment', evidence = "
        "'sent it', owner = ''");
    exec(
        fmt::format("INSERT INTO tasks(memory_id, text, normalized, status, created_at, closed_at, "
                    "owner) VALUES ({}, "
                    "'Call the printer', 'call the printer', 'dismissed', 11, 12, 'Bob')",
                    first));

    ExtractedMemory again = extracted();
    again.task_owners = {""};
    const int64_t second = save(again, kNow + 1);
    EXPECT_EQ(second,
              first);  // a new row; it takes the old id back, the old row having had the highest
    auto card = *store().memory_card(second);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->feedback, "keep");
    EXPECT_EQ(card->visibility, "private");
    EXPECT_EQ(int_of(fmt::format("SELECT feedback_sent_at FROM memories WHERE id = {}", second)),
              777);
    // The user's facts come across, the retracted one too; the model's fact of that key does not.
    EXPECT_EQ(facts(),
              fmt::format("Budget|total|12,000|budget|total|user|retracted|unknown|stated|{} ; "
                          "Budget|Total|13,000|budget|total|user|active|unknown|stated|42",
                          kStart));
    // The task found again stays done, with what closed it; the other comes back as it was.
    EXPECT_EQ(
        tasks(),
        fmt::format(
            "Review the budget draft|review the budget draft|done|{}|555||commitment|sent it ; "
            "Call the printer|call the printer|dismissed|11|12|Bob|-|-",
            kNow + 1));
    EXPECT_EQ(entities(), "person:Anna Berg:2 ; org:Acme:2 ; project:Atlas:2");
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM memories"), 1);
}

TEST_F(MemorySave, FeedbackWithoutASendingTimeStaysWaiting) {
    const int64_t first = save(extracted());
    exec(fmt::format("UPDATE memories SET feedback = 'ignore' WHERE id = {}", first));
    const int64_t second = save(extracted());
    EXPECT_EQ(text_of(fmt::format(
                  "SELECT feedback || COALESCE(feedback_sent_at, '-') FROM memories WHERE id = {}",
                  second)),
              "ignore-");
}

TEST_F(MemorySave, ModelFactRules) {
    ExtractedMemory m = extracted();
    m.facts = {
        {"Alpha", "one", "1", "", ""},  {"Beta", "two", "2", "", ""},
        {"A", "b", "3 bytes", "", ""},  // key "a|b": too short, still counts toward the eight
        {"Ab", "c", "4 bytes", "", ""}, {"Gamma", "x", "   ", "", ""},  // blank value
        {"Dd", "e", "6", "", ""},       {"Ff", "g", "7", "", ""},
        {"Hh", "i", "8", "", ""},       {"Ninth", "fact", "9", "", ""},
    };
    save(m);
    EXPECT_EQ(rows("SELECT key AS r FROM facts ORDER BY id"),
              "alpha|one ; beta|two ; ab|c ; dd|e ; ff|g ; hh|i");
}

TEST_F(MemorySave, NotKeptStoresNoModelFactsNorTasksButItsEntities) {
    ExtractedMemory m = extracted();
    m.keep = false;
    save(m);
    EXPECT_EQ(int_of("SELECT COUNT(*) + 1 FROM facts"), 1);
    EXPECT_EQ(int_of("SELECT COUNT(*) + 1 FROM tasks"), 1);
    EXPECT_EQ(entities(), "person:Anna Berg:1 ; org:Acme:1 ; project:Atlas:1");
}

TEST_F(MemorySave, EntityNames) {
    ExtractedMemory m = extracted();
    m.people = {"Anna Berg", "anna  berg.", "X", "\"Y\""};
    m.organizations = {};
    m.projects = {};
    save(m);
    EXPECT_EQ(entities(), "person:Anna Berg:2");
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM memory_entities"), 1);
}

TEST_F(MemorySave, TaskRules) {
    ExtractedMemory m = extracted();
    m.tasks = {"Do it", "Go fix", "Send the report", "send the  REPORT", "Book travel"};
    m.task_owners = {"me", "", "", "Bob"};
    save(m);
    // "do it" has five characters, "go fix" six; the repeat of the report gives its owner to
    // the first; the last task has no owner entry.
    EXPECT_EQ(rows("SELECT text || '|' || owner AS r FROM tasks ORDER BY id"),
              "Go fix| ; Send the report|Bob ; Book travel|");
}

TEST_F(MemorySave, AnOpenTaskWithMostlyTheSameWordsWithinSixtyDays) {
    const int64_t other = add_activity_memory();
    const int64_t window = store::kOpenTaskWindowMs;
    exec(fmt::format(
        "INSERT INTO tasks(memory_id, text, normalized, status, created_at) VALUES ({0}, 'review "
        "budget "
        "draft today', 'x', 'open', {1}), ({0}, 'prepare quarterly slides', 'y', 'open', {2})",
        other, kNow - window + 1, kNow - window));
    ExtractedMemory m = extracted();
    m.tasks = {"Review the budget draft", "Prepare the quarterly slides"};
    m.task_owners = {};
    save(m);
    // The first is a near duplicate of a task one millisecond inside the window; the second's
    // match was created exactly sixty days ago and no longer counts.
    EXPECT_EQ(
        rows(fmt::format("SELECT text AS r FROM tasks WHERE memory_id != {} ORDER BY id", other)),
        "Prepare the quarterly slides");
}

TEST_F(MemorySave, APlaceholderIsPrivateAndStillCarriesTheUsersFactsAndTasks) {
    const int64_t first = save(extracted());
    exec(
        fmt::format("INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, origin, "
                    "created_at) VALUES ({}, "
                    "'Anna', 'role', 'lead', 'anna|role', 1, 'user', 2)",
                    first));
    ExtractedMemory secret = extracted();
    secret.title = "Your sign-in code";
    secret.summary = "Your verification code is 482913. Do not share it.";
    const int64_t id = save(secret);
    auto card = *store().memory_card(id);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->kind, "sensitive");
    EXPECT_EQ(card->title, "Sensitive content removed");
    EXPECT_EQ(card->visibility, "private");
    EXPECT_FALSE(card->keep);
    EXPECT_EQ(rows("SELECT origin || ':' || key AS r FROM facts"), "user:anna|role");
    EXPECT_EQ(rows("SELECT text AS r FROM tasks"), "Review the budget draft");
    EXPECT_EQ(
        int_of(fmt::format("SELECT COUNT(*) + 1 FROM memory_entities WHERE memory_id = {}", id)),
        1);
}

TEST_F(MemorySave, APrivateTopicMakesTheMemoryPrivate) {
    ExtractedMemory m = extracted();
    m.summary = "Anna sent her sick leave application.";
    const int64_t id = save(m);
    EXPECT_EQ((*store().memory_card(id))->visibility, "private");
}

TEST_F(MemorySave, DoneWithTheEnginesMarkLeavesANewerPendingAlone) {
    add_snapshot(activity_, 1, "first reading");
    const int64_t mark = int_of("SELECT MAX(id) FROM snapshots");
    ASSERT_TRUE(store().save_memory(activity_, extracted(), kNow, mark));
    EXPECT_EQ(text_of("SELECT memory_status FROM activities"), "done");
    // A snapshot stored while the model worked set the activity pending again.
    add_snapshot(activity_, 2, "a newer reading");
    exec("UPDATE activities SET memory_status = 'pending'");
    ASSERT_TRUE(store().save_memory(activity_, extracted(), kNow, mark));
    EXPECT_EQ(text_of("SELECT memory_status FROM activities"), "pending");
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM memories"), 1);  // the memory is saved all the same
}

TEST_F(MemorySave, AMissingActivityChangesNothing) {
    const std::string before = dump();
    auto id = store().save_memory(activity_ + 100, extracted(), kNow);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "Query returned no rows");
    EXPECT_EQ(dump(), before);
}

// A write that fails at any step leaves the earlier memory, its facts, tasks, links and vector,
// the entities and the activity's status exactly as they were. The failures are injected with
// temporary triggers that abort the statement they guard.
TEST_F(MemorySave, AFailureAtAnyWriteLeavesTheDatabaseUnchanged) {
    const int64_t first = save(extracted());
    exec(
        fmt::format("INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, origin, "
                    "created_at) VALUES ({}, "
                    "'Anna', 'role', 'lead', 'anna|role', 1, 'user', 2)",
                    first));
    exec("UPDATE tasks SET status = 'done', closed_at = 3");
    ASSERT_TRUE(store().put_memory_vector(first, "m", std::vector<float>{1, 0}));
    exec("UPDATE activities SET memory_status = 'pending'");
    const std::string before = dump();

    const char* guards[] = {
        "BEFORE DELETE ON main.memories",
        "BEFORE INSERT ON main.memories",
        "BEFORE UPDATE OF visibility ON main.memories",
        "BEFORE INSERT ON main.facts WHEN new.origin = 'model'",
        "BEFORE INSERT ON main.facts WHEN new.origin = 'user'",
        "BEFORE INSERT ON main.entities",
        "BEFORE UPDATE ON main.entities",
        "BEFORE INSERT ON main.memory_entities",
        "BEFORE INSERT ON main.tasks WHEN new.status = 'open'",
        "BEFORE INSERT ON main.tasks WHEN new.status != 'open'",
        "BEFORE UPDATE OF status ON main.tasks",
        "BEFORE UPDATE ON main.activities",
    };
    ExtractedMemory m = extracted();
    m.summary = "Anna sent her sick leave application.";  // private: the visibility is written
    m.tasks = {"Write the minutes"};  // the done task is restored, not found again
    for (const char* guard : guards) {
        exec(fmt::format(
            "CREATE TEMP TRIGGER fail_write {} BEGIN SELECT RAISE(ABORT, 'injected failure'); END",
            guard));
        auto saved = store().save_memory(activity_, m, kNow + 5);
        exec("DROP TRIGGER temp.fail_write");
        ASSERT_FALSE(saved) << guard;
        EXPECT_EQ(saved.error(), "injected failure") << guard;
        EXPECT_EQ(dump(), before) << guard;
    }
    EXPECT_TRUE(store().save_memory(activity_, m, kNow + 5));  // and without a failure it saves
}

}  // namespace
}  // namespace kv
