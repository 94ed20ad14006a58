// A question's world on a real encrypted store: activities with their screen text, memories,
// facts, tasks and entities written as the memory save writes them, behind the state's Store
// lock; a fixed clock in Berlin's time zone; and the program's Ask environment with that clock
// and with documents and organisation records given by the test.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/lock.h"
#include "engine/ask_env.h"
#include "engine/engine_state.h"
#include "engine/user_note.h"
#include "state/app_state.h"
#include "store/memory_card.h"
#include "store/normal_forms.h"
#include "support/scoped_env.h"
#include "support/scoped_time_zone.h"

namespace kv::testing {

struct AskMemory {
    std::string app = "Mail";
    std::string title = "A title";
    std::string summary = "A summary";
    int64_t started_at = 0;
    int64_t minutes = 5;
    std::string people = "[]";
    std::string organizations = "[]";
    std::string dates = "[]";
    std::string numbers = "[]";
    std::string projects = "[]";
    std::optional<std::string> url;
    std::optional<std::string> feedback;
    std::string screen;  // the activity's one snapshot, none when empty
};

struct AskFact {
    std::string subject;
    std::string attribute;
    std::string value;
    int64_t as_of = 0;
    std::string owner = "unknown";
    std::string stance = "stated";
    std::string origin = "model";
};

class AskWorld {
  public:
    AskWorld() : zone_("Europe/Berlin"), user_("USERNAME", std::nullopt) {
        user_.set("USER", std::nullopt);
        now = local_instant("2025-03-07 14:05");
        engine::set_display_name("");
        engine::set_about_me("");
        env = engine::ask_env(state(), engine_.keyring);
        env.now = [this] { return now; };
        env.search_files = [this](std::string_view, const engine::QueryVector&,
                                  uint32_t) -> Result<std::vector<store::FileHit>> {
            return files;
        };
        env.chunk_text = [this](int64_t chunk, size_t chars) -> Result<std::string> {
            return fmt::format("chunk {} text, {} characters at most\nsecond line", chunk, chars);
        };
        env.search_org_memory = [this](std::string_view, const engine::QueryVector&,
                                       uint32_t) -> Result<std::vector<store::OrgMemory>> {
            return org_items;
        };
        env.embed = [](std::string_view) { return engine::QueryVector(); };
    }
    ~AskWorld() { engine::set_display_name(""); }

    // The program's document search over the store's file index, in place of `files`.
    void use_the_file_index() {
        const engine::AskEnv program = engine::ask_env(state(), engine_.keyring);
        env.search_files = program.search_files;
        env.chunk_text = program.chunk_text;
    }
    // The program's search of the organisation's records, in place of `org_items`.
    void use_the_organisation_memory() {
        env.search_org_memory = engine::ask_env(state(), engine_.keyring).search_org_memory;
    }

    state::AppState& state() { return engine_.state(); }
    // The program's next start over the same database (EngineState::reopened).
    [[nodiscard]] std::unique_ptr<state::AppState> reopened() { return engine_.reopened(); }
    store::Store& store() { return *base::lock(state().store); }

    void exec(const std::string& sql) {
        auto done = base::lock(state().store)->db().exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    int64_t memory(const AskMemory& m) {
        auto held = base::lock(state().store);
        auto& db = held->db();
        auto activity = db.prepare(
            "INSERT INTO activities(app_name, window_title, url, started_at, ended_at, scope) "
            "VALUES (?1, ?2, ?3, ?4, "
            "?5, 'work')");
        EXPECT_TRUE(activity);
        activity->bind_all(m.app, "w" + std::to_string(++windows_), m.url, m.started_at,
                           m.started_at + m.minutes * 60'000);
        EXPECT_TRUE(activity->run());
        const int64_t activity_id = db.last_insert_rowid();
        if (!m.screen.empty()) {
            auto snapshot = db.prepare(
                "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES (?1, ?2, "
                "?3, 'h')");
            EXPECT_TRUE(snapshot);
            snapshot->bind_all(activity_id, m.started_at, m.screen);
            EXPECT_TRUE(snapshot->run());
        }
        auto insert = db.prepare(
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
            "organizations, dates, numbers, "
            "projects, decisions, keep, confidence, dropped, model, feedback, group_key) VALUES "
            "(?1, ?2, 'email', ?3, "
            "?4, ?5, ?6, ?7, ?8, ?9, '[]', 1, 0.9, 0, 'qwen', ?10, ?11)");
        EXPECT_TRUE(insert);
        insert->bind_all(activity_id, m.started_at, m.title, m.summary, m.people, m.organizations,
                         m.dates, m.numbers, m.projects, m.feedback,
                         "g" + std::to_string(windows_));
        EXPECT_TRUE(insert->run());
        return db.last_insert_rowid();
    }

    store::MemoryCard card(int64_t memory_id) {
        auto card = store().memory_card(memory_id);
        EXPECT_TRUE(card && *card);
        return card && *card ? **card : store::MemoryCard{};
    }

    int64_t fact(int64_t memory_id, const AskFact& f) {
        auto held = base::lock(state().store);
        auto insert = held->db().prepare(
            "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, status, "
            "created_at, owner, stance, "
            "origin) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'active', 1, ?7, ?8, ?9)");
        EXPECT_TRUE(insert);
        insert->bind_all(memory_id, f.subject, f.attribute, f.value,
                         store::fact_key(f.subject, f.attribute), f.as_of, f.owner, f.stance,
                         f.origin);
        EXPECT_TRUE(insert->run());
        return held->db().last_insert_rowid();
    }

    int64_t task(int64_t memory_id, const std::string& text) {
        auto held = base::lock(state().store);
        auto insert = held->db().prepare(
            "INSERT INTO tasks(memory_id, text, normalized, status, created_at) VALUES (?1, ?2, "
            "?3, 'open', 1)");
        EXPECT_TRUE(insert);
        insert->bind_all(memory_id, text, store::normalize_name(text));
        EXPECT_TRUE(insert->run());
        return held->db().last_insert_rowid();
    }

    int64_t entity(const std::string& kind, const std::string& name, int64_t mentions) {
        auto held = base::lock(state().store);
        auto insert = held->db().prepare(
            "INSERT INTO entities(kind, name, normalized, first_seen, last_seen, mentions) VALUES "
            "(?1, ?2, ?3, 0, 0, "
            "?4)");
        EXPECT_TRUE(insert);
        insert->bind_all(kind, name, store::normalize_name(name), mentions);
        EXPECT_TRUE(insert->run());
        return held->db().last_insert_rowid();
    }

    void link(int64_t memory_id, int64_t entity_id) {
        exec(fmt::format("INSERT INTO memory_entities(memory_id, entity_id) VALUES ({}, {})",
                         memory_id, entity_id));
    }

    // Friday 7 March 2025, 14:05 in Berlin.
    int64_t now = 0;
    engine::AskEnv env;
    std::vector<store::FileHit> files;
    std::vector<store::OrgMemory> org_items;

  private:
    ScopedTimeZone zone_;
    ScopedEnv user_;
    EngineState engine_;
    int windows_ = 0;
};

}  // namespace kv::testing
