// An application state over a real encrypted store with small writers of the rows that the
// signals and the engine's task jobs read: activities, memories, tasks and snapshots.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/lock.h"
#include "engine/engine_state.h"
#include "state/app_state.h"
#include "support/temp_dir.h"

// The tests name only the fields of a row that matter to them (designated initializers, the
// rest keep their defaults).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kv::testing {

struct MemorySpec {
    std::string kind = "email";
    std::string title = "A title";
    std::string summary = "A summary";
    std::string people = "[]";
    std::string organizations = "[]";
    std::string numbers = "[]";
    std::string projects = "[]";
    int64_t keep = 1;
    int64_t created_at = 0;
    std::string app_name = "Mail";
    std::optional<std::string> url;
    int64_t started_at = 0;
};

class SignalState : public ::testing::Test {
  protected:
    state::AppState& state() { return engine_.state(); }

    void exec(const std::string& sql) {
        auto done = base::lock(state().store)->db().exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    // An activity with one memory; the memory's id (the activity's through `activity`).
    int64_t add_memory(const MemorySpec& m, int64_t* activity = nullptr) {
        auto store = base::lock(state().store);
        auto& db = store->db();
        auto a = db.prepare(
            "INSERT INTO activities(app_name, window_title, url, started_at, ended_at, scope) "
            "VALUES (?1, ?2, ?3, ?4, ?5, "
            "'work')");
        EXPECT_TRUE(a);
        a->bind_all(m.app_name, m.title, m.url, m.started_at, m.started_at + 60'000);
        EXPECT_TRUE(a->run());
        const int64_t activity_id = db.last_insert_rowid();
        if (activity) *activity = activity_id;
        auto insert = db.prepare(
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
            "organizations, dates, numbers, "
            "projects, decisions, keep, confidence, dropped, model, group_key) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '[]', ?8, ?9, '[]', ?10, 0.9, 0, 'm', ?11)");
        EXPECT_TRUE(insert);
        insert->bind_all(activity_id, m.created_at, m.kind, m.title, m.summary, m.people,
                         m.organizations, m.numbers, m.projects, m.keep,
                         "g" + std::to_string(activity_id));
        EXPECT_TRUE(insert->run());
        return db.last_insert_rowid();
    }

    int64_t add_task(int64_t memory_id, const std::string& text, int64_t created_at) {
        auto store = base::lock(state().store);
        auto& db = store->db();
        auto insert = db.prepare(
            "INSERT INTO tasks(memory_id, text, normalized, status, created_at) VALUES (?1, ?2, "
            "lower(?2), 'open', ?3)");
        EXPECT_TRUE(insert);
        insert->bind_all(memory_id, text, created_at);
        EXPECT_TRUE(insert->run());
        return db.last_insert_rowid();
    }

    void add_snapshot(int64_t activity_id, int64_t at, const std::string& text) {
        auto store = base::lock(state().store);
        auto insert = store->db().prepare(
            "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES (?1, ?2, ?3, "
            "'h')");
        EXPECT_TRUE(insert);
        insert->bind_all(activity_id, at, text);
        EXPECT_TRUE(insert->run());
    }

    std::string task_field(int64_t id, const std::string& column) {
        auto store = base::lock(state().store);
        auto select =
            store->db().prepare("SELECT coalesce(" + column + ", '') FROM tasks WHERE id = ?1");
        EXPECT_TRUE(select);
        select->bind(1, id);
        auto row = select->step();
        EXPECT_TRUE(row && *row);
        return select->text(0);
    }

    EngineState engine_;
};

// The stand-in calendar helper (tools/kv_calendar_standin) as "audio/kovalune-calendar" of a
// resource folder of the test's own, and its behaviour file.
class CalendarFolder {
  public:
    CalendarFolder() {
        std::filesystem::create_directories(dir_.path() / "audio");
        std::filesystem::copy_file(std::filesystem::path(KV_BUILD_DIR) / "kv_calendar_standin",
                                   helper());
    }
    [[nodiscard]] std::filesystem::path resources() const { return dir_.path(); }
    [[nodiscard]] std::filesystem::path helper() const {
        return dir_.path() / "audio" / "kovalune-calendar";
    }
    void behave(const std::string& json) const {
        std::ofstream(dir_.path() / "audio" / "calendar.json") << json;
    }
    // The argument lists the helper was started with, one JSON array a line.
    [[nodiscard]] std::string arguments() const {
        std::ifstream in(dir_.path() / "audio" / "calendar-args.log");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

  private:
    TempDir dir_;
};

}  // namespace kv::testing
