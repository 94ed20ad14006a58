// Rows for the knowledge-record tests: a memory or an activity that differs from the fixture's
// defaults in one or two columns, and a fixture that writes facts, tasks and entities as the
// memory save writes them.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>

#include "store/normal_forms.h"
#include "support/memory_fixture.h"

namespace kv::testing {

inline MemoryRow titled(std::string title, std::string summary = "A summary") {
    MemoryRow row;
    row.title = std::move(title);
    row.summary = std::move(summary);
    return row;
}

// The model's keep flag and the user's feedback.
inline MemoryRow judged(int64_t keep, std::optional<std::string> feedback) {
    MemoryRow row;
    row.keep = keep;
    row.feedback = std::move(feedback);
    return row;
}

inline ActivityRow window(std::string title) {
    ActivityRow row;
    row.window_title = std::move(title);
    return row;
}

inline ActivityRow starting(int64_t at) {
    ActivityRow row;
    row.started_at = at;
    row.ended_at = at + 60'000;
    return row;
}

class KnowledgeStoreTest : public MemoryStoreTest {
  protected:
    // A model fact of the memory; its id.
    int64_t fact(int64_t memory_id, const std::string& subject, const std::string& attribute,
                 const std::string& value, int64_t as_of = 1'000,
                 const std::string& status = "active") {
        auto insert = db().prepare(
            "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, status, "
            "created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)");
        EXPECT_TRUE(insert);
        insert->bind_all(memory_id, subject, attribute, value, store::fact_key(subject, attribute),
                         as_of, status);
        EXPECT_TRUE(insert->run());
        return db().last_insert_rowid();
    }

    // A task of the memory (open unless said); its id.
    int64_t task(int64_t memory_id, const std::string& text, int64_t created_at = 1'000,
                 const std::string& status = "open") {
        auto insert = db().prepare(
            "INSERT INTO tasks(memory_id, text, normalized, status, created_at) VALUES (?1, ?2, "
            "?3, ?4, ?5)");
        EXPECT_TRUE(insert);
        insert->bind_all(memory_id, text, store::normalize_name(text), status, created_at);
        EXPECT_TRUE(insert->run());
        return db().last_insert_rowid();
    }

    // An entity under its name's normal form; its id.
    int64_t entity(const std::string& kind, const std::string& name, int64_t mentions = 1,
                   int64_t last_seen = 0) {
        auto insert = db().prepare(
            "INSERT INTO entities(kind, name, normalized, first_seen, last_seen, mentions) VALUES "
            "(?1, ?2, ?3, 0, ?4, "
            "?5)");
        EXPECT_TRUE(insert);
        insert->bind_all(kind, name, store::normalize_name(name), last_seen, mentions);
        EXPECT_TRUE(insert->run()) << name;
        return db().last_insert_rowid();
    }

    void link(int64_t memory_id, int64_t entity_id) {
        exec(fmt::format("INSERT INTO memory_entities(memory_id, entity_id) VALUES ({}, {})",
                         memory_id, entity_id));
    }
};

}  // namespace kv::testing
