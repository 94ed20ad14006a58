// The record filters, on a real encrypted database file laid out by the schema script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/db.h"
#include "store/normal_forms.h"
#include "store/schema.h"
#include "store/user_facts.h"
#include "store/words.h"
#include "support/temp_dir.h"
#include "sync/outbox_filter.h"

namespace kv {
namespace {

class StoreFile : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = store::Connection::open(dir_ / "memory.db");
        ASSERT_TRUE(opened) << opened.error();
        db_ = std::move(*opened);
        ASSERT_TRUE(db_.key(std::vector<uint8_t>(32, 0x5a)));
        auto created = db_.exec(store::kSchema);
        ASSERT_TRUE(created) << created.error();
    }

    void exec(const std::string& sql) {
        auto done = db_.exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    // Activity n with memory n.
    void add_memory(int64_t n) {
        exec("INSERT INTO activities(id, app_name, started_at, ended_at) VALUES (" +
             std::to_string(n) + ", 'Mail', 0, 1)");
        exec(
            "INSERT INTO memories(id, activity_id, created_at, kind, title, summary, keep, "
            "confidence, model) VALUES (" +
            std::to_string(n) + ", " + std::to_string(n) + ", 0, 'email', 't', 's', 1, 0.9, 'm')");
    }

    testing::TempDir dir_;
    store::Connection db_;
};

// ---- Outbox entries that stay after a push -----------------------------------------------------

TEST(OutboxEntryUnsettled, KeyIsKindItemAndOperation) {
    store::OutboxEntry entry;
    entry.kind = "memory";
    entry.item_id = 42;
    entry.op = "upsert";
    struct Case {
        sync::SettledSet settled;
        bool unsettled;
    };
    const Case cases[] = {
        {{{"memory", 42, "upsert"}}, false},
        {{{"memory", 42, "delete"}}, true},
        {{{"fact", 42, "upsert"}}, true},
        {{{"memory", 43, "upsert"}}, true},
        {{{"Memory", 42, "upsert"}}, true},
        {{}, true},
        {{{"fact", 1, "delete"}, {"memory", 42, "upsert"}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sync::outbox_entry_unsettled(c.settled, entry), c.unsettled);
}

std::vector<store::OutboxEntry> read_outbox(store::Connection& db) {
    auto rows =
        db.prepare(
              "SELECT kind, item_id, op, hash, attempts, next_at, last_error, body, reason, "
              "enqueued_at FROM sync_outbox ORDER BY enqueued_at")
            .value();
    std::vector<store::OutboxEntry> entries;
    while (rows.step().value()) {
        entries.push_back({rows.text(0), rows.int64(1), rows.text(2), rows.text(3), rows.int64(4),
                           rows.int64(5), rows.text(6), rows.text(7), rows.text(8), rows.int64(9)});
    }
    return entries;
}

TEST_F(StoreFile, SettledOutboxEntriesLeaveAndTheRestKeepTheirOrder) {
    exec(R"sql(INSERT INTO sync_outbox(kind, item_id, op, hash, next_at, body, enqueued_at) VALUES
        ('memory', 42, 'upsert', 'h1', 0, '{}', 1),
        ('memory', 42, 'delete', 'h2', 0, '{}', 2),
        ('fact', 42, 'upsert', 'h3', 0, '{}', 3),
        ('memory', 7, 'upsert', 'h4', 0, '{}', 4),
        ('memory', 9, 'delete', 'h5', 0, '{}', 5))sql");
    const sync::SettledSet settled = {
        {"memory", 42, "upsert"}, {"memory", 9, "delete"}, {"task", 1, "upsert"}};
    std::vector<std::string> kept;
    for (const store::OutboxEntry& entry : read_outbox(db_)) {
        if (sync::outbox_entry_unsettled(settled, entry)) kept.push_back(entry.hash);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"h2", "h3", "h4"}));
}

// ---- The user's facts against the model's ------------------------------------------------------

TEST_F(StoreFile, UserFactKeysMatchWhateverTheSpacingCaseAndPunctuation) {
    add_memory(1);
    add_memory(2);
    const auto insert_fact = [&](int64_t memory, const std::string& subject,
                                 const std::string& attribute, const std::string& origin) {
        auto stmt = db_.prepare(
                           "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, "
                           "origin, created_at) VALUES (?1, ?2, ?3, 'v', ?4, 5, ?5, 6)")
                        .value();
        stmt.bind_all(memory, subject, attribute, store::fact_key(subject, attribute), origin);
        ASSERT_TRUE(stmt.run());
    };
    insert_fact(1, "Project  Atlas", "Due-date", "user");
    insert_fact(1, "Budget", "Owner", "model");        // the model's own: not a user fact
    insert_fact(2, "Zürich Office", "Lease", "user");  // another activity's memory

    // The memory save's read of the user's facts of one activity.
    auto rows = db_.prepare(
                       "SELECT f.subject, f.attribute, f.value, f.as_of, f.status, f.created_at "
                       "FROM facts f JOIN memories mm ON mm.id = f.memory_id "
                       "WHERE mm.activity_id = ?1 AND f.origin = 'user'")
                    .value();
    rows.bind(1, int64_t{1});
    std::vector<store::UserFact> user_facts;
    while (rows.step().value()) {
        user_facts.push_back(
            {rows.text(0), rows.text(1), rows.text(2), rows.int64(3), rows.text(4), rows.int64(5)});
    }
    ASSERT_EQ(user_facts.size(), 1u);

    EXPECT_TRUE(store::key_in_list(user_facts, store::fact_key("project atlas", "due date")));
    EXPECT_TRUE(store::key_in_list(user_facts, store::fact_key("PROJECT ATLAS", "due_date")));
    EXPECT_FALSE(store::key_in_list(user_facts, store::fact_key("Budget", "Owner")));
    EXPECT_FALSE(store::key_in_list(user_facts, store::fact_key("Zürich Office", "Lease")));
    EXPECT_FALSE(store::key_in_list(user_facts, "project atlas|due-date"));  // byte for byte
    EXPECT_FALSE(store::key_in_list({}, store::fact_key("project atlas", "due date")));

    // The stored key is found again by plain equality through its index.
    auto found = db_.prepare("SELECT count(*) FROM facts WHERE key = ?1").value();
    found.bind(1, store::fact_key("ZÜRICH office", "lease"));
    ASSERT_TRUE(found.step().value());
    EXPECT_EQ(found.int64(0), 1);
}

TEST_F(StoreFile, FactSearchTermsMatchThroughTheFullTextIndex) {
    add_memory(1);
    exec(
        "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, created_at) VALUES "
        "(1, 'Anna', 'budget', '12,000 EUR', 'anna|budget', 0, 0), "
        "(1, 'Invoices', 'owner', 'Bob', 'invoices|owner', 0, 0)");
    const auto match_count = [&](const std::vector<std::string>& terms, const char* joiner) {
        std::string expression;
        for (const std::string& term : terms) {
            if (!expression.empty()) expression += joiner;
            expression += term;
        }
        auto stmt = db_.prepare("SELECT count(*) FROM facts_fts WHERE facts_fts MATCH ?1").value();
        stmt.bind(1, expression);
        auto row = stmt.step();
        EXPECT_TRUE(row) << row.error() << " for " << expression;
        return row && *row ? stmt.int64(0) : -1;
    };
    EXPECT_EQ(match_count(store::fact_fts_terms("what did Anna say about the budget?"), " OR "), 1);
    EXPECT_EQ(match_count(store::fact_fts_terms("What is Anna's budg"), " "), 1);  // prefixes
    EXPECT_EQ(match_count(store::fts_terms("invoice"), " "), 1);  // the stemmer meets the prefix
    // Match syntax in the user's text is only words: no error, no operator, no column filter.
    EXPECT_EQ(match_count(store::fts_terms("Anna\" NEAR(budget* -x) ^value:"), " "), 0);
    EXPECT_EQ(match_count(store::fts_terms("Anna\" NEAR(budget* -x) ^owner:"), " OR "), 2);
}

}  // namespace
}  // namespace kv
