// The one-time sweep of stored memories for secrets: the marker, the three outcomes, the
// private topics, and a failure that leaves everything as it was.
#include "store/memory_sweep.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/memory_card.h"
#include "support/memory_fixture.h"

namespace kv {
namespace {

constexpr const char* kKey = "AKIAIOSFODNN7EXAMPLE";

class MemorySweep : public testing::MemoryStoreTest {
  protected:
    int64_t memory(testing::MemoryRow m) {
        const int64_t id = add_activity_memory({}, m);
        exec(fmt::format("INSERT INTO memory_vectors VALUES ({}, 'm', x'0000803f')", id));
        exec(
            "INSERT OR IGNORE INTO entities(id, kind, name, normalized, first_seen, last_seen, "
            "mentions) VALUES "
            "(1, 'person', 'Anna', 'anna', 0, 0, 3)");
        exec(fmt::format("INSERT INTO memory_entities VALUES ({}, 1)", id));
        return id;
    }
    void task(int64_t memory_id, const std::string& text) {
        exec(fmt::format(
            "INSERT INTO tasks(memory_id, text, normalized, created_at) VALUES ({}, '{}', 'n', 0)",
            memory_id, text));
    }
    void fact(int64_t memory_id, const std::string& value) {
        exec(
            fmt::format("INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, "
                        "created_at) VALUES ({}, "
                        "'Deploy', 'key', '{}', 'deploy|key', 0, 0)",
                        memory_id, value));
    }
    store::SweepCounts sweep() {
        auto counts = store().sweep_sensitive();
        EXPECT_TRUE(counts) << counts.error();
        return counts ? *counts : store::SweepCounts{-1, -1, -1};
    }
    std::string column(int64_t id, const std::string& columns) {
        return text_of(fmt::format("SELECT {} FROM memories WHERE id = {}", columns, id))
            .value_or("");
    }
    int64_t count(const std::string& table, int64_t id) {
        return int_of(fmt::format("SELECT COUNT(*) + 1 FROM {} WHERE memory_id = {}", table, id)) -
               1;
    }
};

TEST_F(MemorySweep, AWholeSecretBecomesThePlaceholder) {
    testing::MemoryRow m;
    m.summary = "Your verification code is 482913. Do not share it.";
    m.people = R"(["Anna"])";
    m.numbers = R"(["482913"])";
    m.decisions = R"(["Log in"])";
    m.feedback = "keep";
    const int64_t id = memory(m);
    task(id, "Enter the code");
    fact(id, "482913");
    EXPECT_EQ(sweep(), (store::SweepCounts{1, 0, 0}));
    EXPECT_EQ(column(id,
                     "kind || '|' || title || '|' || summary || '|' || keep || '|' || visibility "
                     "|| '|' || feedback"),
              "sensitive|Sensitive content removed|This held a one-time code. Kovalune kept "
              "nothing of it.|0|private|keep");
    EXPECT_EQ(column(id, "people || organizations || projects || dates || numbers || decisions"),
              "[][][][][][]");
    for (const char* table : {"tasks", "facts", "memory_entities", "memory_vectors"})
        EXPECT_EQ(count(table, id), 0) << table;
    EXPECT_EQ(int_of("SELECT mentions FROM entities"), 3);  // entities keep their counts
    EXPECT_TRUE(*store().setting(store::kSweepMarkerKey));
}

TEST_F(MemorySweep, SecretsInPlacesAreCutOut) {
    testing::MemoryRow m;
    m.decisions = fmt::format(R"(["Keep the release", "Rotate {}"])", kKey);
    m.numbers = R"(["12,000", "4111 1111 1111 1111"])";
    const int64_t id = memory(m);
    task(id, "Call the bank");
    task(id, std::string("Revoke ") + kKey);
    fact(id, kKey);
    exec(
        fmt::format("INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, "
                    "created_at) VALUES ({}, "
                    "'Release', 'day', 'Friday', 'release|day', 0, 0)",
                    id));
    EXPECT_EQ(sweep(), (store::SweepCounts{0, 1, 0}));
    EXPECT_EQ(column(id, "decisions"), R"(["Keep the release","Rotate [redacted key]"])");
    EXPECT_EQ(column(id, "numbers"), R"(["12,000"])");  // figures are judged like the other lists
    EXPECT_EQ(text_of(fmt::format("SELECT group_concat(text) FROM tasks WHERE memory_id = {}", id)),
              "Call the bank");
    EXPECT_EQ(
        text_of(fmt::format("SELECT group_concat(subject) FROM facts WHERE memory_id = {}", id)),
        "Release");
    EXPECT_EQ(count("memory_vectors", id), 0);
    EXPECT_EQ(count("memory_entities", id), 1);
    EXPECT_EQ(column(id, "kind"), "email");
}

TEST_F(MemorySweep, PrivateTopicsAndTheVisibilityAlreadySet) {
    testing::MemoryRow topic;
    topic.summary = fmt::format("Applied for sick leave; key {}", kKey);
    const int64_t both = memory(topic);
    testing::MemoryRow set = topic;
    set.summary = "Applied for sick leave";
    set.visibility = "team";
    const int64_t kept_visibility = memory(set);
    testing::MemoryRow whole;
    whole.summary = "Your verification code is 482913. Do not share it. Sick leave.";
    const int64_t removed = memory(whole);
    EXPECT_EQ(sweep(), (store::SweepCounts{1, 1, 1}));
    EXPECT_EQ(column(both, "visibility"), "private");
    EXPECT_EQ(column(kept_visibility, "visibility"), "team");
    EXPECT_EQ(column(removed, "visibility"), "private");
}

TEST_F(MemorySweep, UnreadableDecisionsAreJudgedAsNone) {
    testing::MemoryRow m;
    m.summary = fmt::format("key {}", kKey);
    m.decisions = "not json";
    const int64_t id = memory(m);
    EXPECT_EQ(sweep(), (store::SweepCounts{0, 1, 0}));
    EXPECT_EQ(column(id, "decisions || '|' || summary"), "[]|key [redacted key]");
}

TEST_F(MemorySweep, RunsOncePerDatabase) {
    testing::MemoryRow m;
    m.summary = fmt::format("key {}", kKey);
    const int64_t id = memory(m);
    testing::MemoryRow sensitive;
    sensitive.kind = "sensitive";
    sensitive.summary = fmt::format("key {}", kKey);  // never read again
    const int64_t placeholder = memory(sensitive);
    EXPECT_EQ(sweep(), (store::SweepCounts{0, 1, 0}));
    EXPECT_EQ(column(placeholder, "summary"), fmt::format("key {}", kKey));
    exec(fmt::format("UPDATE memories SET summary = 'key {}' WHERE id = {}", kKey, id));
    EXPECT_EQ(sweep(), (store::SweepCounts{}));
    exec(fmt::format("UPDATE settings SET value = '' WHERE key = '{}'", store::kSweepMarkerKey));
    EXPECT_EQ(sweep(), (store::SweepCounts{}));
    EXPECT_EQ(column(id, "summary"), fmt::format("key {}", kKey));
}

// A database swept before titles were judged holds the older marker: it is swept once more,
// and the secrets that stand in titles alone go.
TEST_F(MemorySweep, AnOlderDatabaseIsSweptAgainForTheSecretsInTitles) {
    exec("INSERT INTO settings(key, value) VALUES ('sensitive_sweep_v1', '1700000000000')");
    struct Case {
        const char* title;
        const char* after;  // the title once swept
        const char* kind;
    };
    const Case cases[] = {
        {"Rotated key sk-proj-abcdefghij0123456789", "Rotated key [redacted key]", "email"},
        {"Card 4111 1111 1111 1111 for the hotel", "Card [redacted card] for the hotel", "email"},
        {"Acme sign-in code 482913", "Sensitive content removed", "sensitive"},
        {"Wifi password: hunter22", "Sensitive content removed", "sensitive"},
        {"sk-proj-abcdefghij0123456789", "Sensitive content removed", "sensitive"},
        {"Budget review", "Budget review", "email"},
    };
    std::vector<int64_t> ids;
    for (const Case& c : cases) {
        testing::MemoryRow m;
        m.title = c.title;
        m.summary = "Set up before the trip.";
        ids.push_back(memory(m));
    }
    EXPECT_EQ(sweep(), (store::SweepCounts{3, 2, 0}));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(column(ids[i], "title || '|' || kind"),
                  fmt::format("{}|{}", cases[i].after, cases[i].kind))
            << cases[i].title;
    }
    // The search finds the title's words, never its secret.
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH '\"sk\"'"), 0);
    EXPECT_TRUE(*store().setting(store::kSweepMarkerKey));
    EXPECT_EQ(sweep(), (store::SweepCounts{}));
}

TEST_F(MemorySweep, AFailureOnTheLastMemoryLeavesEverythingAsItWas) {
    testing::MemoryRow m;
    m.summary = fmt::format("key {}", kKey);
    memory(m);
    m.title = "last";
    const int64_t last = memory(m);
    const std::string before = dump();
    exec(
        fmt::format("CREATE TEMP TRIGGER fail_last BEFORE DELETE ON main.memory_vectors WHEN "
                    "old.memory_id = {} "
                    "BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                    last));
    auto counts = store().sweep_sensitive();
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(), "disk full");
    EXPECT_EQ(dump(), before);
    exec("DROP TRIGGER temp.fail_last");
    EXPECT_EQ(sweep(), (store::SweepCounts{0, 2, 0}));
}

}  // namespace
}  // namespace kv
