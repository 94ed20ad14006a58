// A real encrypted memory.db laid out by Store::open (schema script and migrations), with small
// writers of activities, snapshots and memories for the memory-record tests, and a dump of the
// tables a memory touches, to show that a failed operation changed nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory_keyring.h"
#include "store/db.h"
#include "store/memory_card.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace kv::testing {

struct ActivityRow {
    std::string app_name = "Mail";
    std::string window_title = "Inbox";
    std::optional<std::string> url;
    int64_t started_at = 1'000'000;
    int64_t ended_at = 1'060'000;
    std::string scope = "personal";
};

struct MemoryRow {
    std::string kind = "email";
    std::string title = "A title";
    std::string summary = "A summary";
    std::string people = "[]";
    std::string organizations = "[]";
    std::string dates = "[]";
    std::string numbers = "[]";
    std::string projects = "[]";
    std::string decisions = "[]";
    int64_t keep = 1;
    double confidence = 0.9;
    int64_t dropped = 0;
    std::string model = "qwen";
    std::optional<std::string> feedback;
    std::string group_key = "mail|inbox";
    int64_t pinned = 0;
    std::optional<int64_t> edited_at;
    std::string visibility;
    int64_t created_at = 5;
};

class MemoryStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = store::Store::open_file(dir_ / "memory.db", keyring_);
        ASSERT_TRUE(opened) << opened.error();
        store_.emplace(std::move(*opened));
    }

    store::Store& store() { return *store_; }
    store::Connection& db() { return store_->db(); }

    void exec(const std::string& sql) {
        auto done = db().exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    int64_t add_activity(const ActivityRow& a = {}) {
        auto insert = db().prepare(
            "INSERT INTO activities(app_name, window_title, url, started_at, ended_at, scope) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        EXPECT_TRUE(insert);
        insert->bind_all(a.app_name, a.window_title, a.url, a.started_at, a.ended_at, a.scope);
        EXPECT_TRUE(insert->run());
        return db().last_insert_rowid();
    }

    void add_snapshot(int64_t activity_id, int64_t captured_at, const std::string& text) {
        auto insert = db().prepare(
            "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES (?1, ?2, ?3, "
            "'h')");
        EXPECT_TRUE(insert);
        insert->bind_all(activity_id, captured_at, text);
        EXPECT_TRUE(insert->run());
    }

    int64_t add_memory(int64_t activity_id, const MemoryRow& m = {}) {
        auto insert = db().prepare(
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
            "organizations, dates, numbers, "
            "projects, decisions, keep, confidence, dropped, model, feedback, group_key, pinned, "
            "edited_at, visibility) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
            "?18, ?19, ?20)");
        EXPECT_TRUE(insert);
        insert->bind_all(activity_id, m.created_at, m.kind, m.title, m.summary, m.people,
                         m.organizations, m.dates, m.numbers, m.projects, m.decisions, m.keep,
                         m.confidence, m.dropped, m.model, m.feedback, m.group_key, m.pinned,
                         m.edited_at, m.visibility);
        EXPECT_TRUE(insert->run());
        return db().last_insert_rowid();
    }

    // An activity with one memory; the memory's id.
    int64_t add_activity_memory(const ActivityRow& a = {}, const MemoryRow& m = {}) {
        return add_memory(add_activity(a), m);
    }

    // A memory whose activity has a window title of its own, and so a group key of its own
    // unless `m` names one; the activity starts at `start` and lasts `span`.
    int64_t memory_at(int64_t start, int64_t span, MemoryRow m = {},
                      std::string scope = "personal") {
        ActivityRow a;
        a.window_title = "w" + std::to_string(++titles_);
        a.started_at = start;
        a.ended_at = start + span;
        a.scope = std::move(scope);
        if (m.group_key == MemoryRow{}.group_key) m.group_key = a.window_title;
        return add_activity_memory(a, m);
    }

    // The ids of the cards, in order.
    static std::vector<int64_t> card_ids(const Result<std::vector<store::MemoryCard>>& cards) {
        EXPECT_TRUE(cards) << cards.error();
        std::vector<int64_t> ids;
        if (cards)
            for (const store::MemoryCard& card : *cards) ids.push_back(card.id);
        return ids;
    }

    int64_t activity_of(int64_t memory_id) {
        return int_of("SELECT activity_id FROM memories WHERE id = " + std::to_string(memory_id));
    }

    std::optional<std::string> text_of(const std::string& sql) {
        auto value = db().query_text(sql);
        EXPECT_TRUE(value) << value.error();
        return value ? *value : std::nullopt;
    }
    int64_t int_of(const std::string& sql) {
        auto value = db().query_int64(sql);
        EXPECT_TRUE(value && *value) << sql;
        return value && *value ? **value : -1;
    }

    // Every row of the tables a memory operation may touch, in a fixed order.
    std::string dump() {
        std::string out;
        for (const char* table : {"activities", "memories", "facts", "tasks", "entities",
                                  "memory_entities", "memory_vectors", "settings"}) {
            auto select = db().prepare(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2");
            EXPECT_TRUE(select);
            out += table;
            out += ":\n";
            while (select) {
                auto more = select->step();
                if (!more || !*more) break;
                for (int c = 0; c < select->column_count(); ++c) {
                    out += select->is_null(c) ? std::string("NULL") : select->text(c);
                    out += '|';
                }
                out += '\n';
            }
        }
        // The full-text index must follow the rows exactly.
        out += "fts:" + text_of("SELECT group_concat(rowid) FROM memories_fts").value_or("") + "\n";
        return out;
    }

    int titles_ = 0;
    TempDir dir_;
    platform::MemoryKeyring keyring_;
    std::optional<store::Store> store_;
};

}  // namespace kv::testing
