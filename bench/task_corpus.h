// A real encrypted database of memories with vectors (spread over a year, a third of them kept,
// each naming one of 300 people) and open tasks (commitments worded apart or alike, created over
// the last 30 days), with one kept probe memory of now that names nobody the tasks mention:
// what the signals and brief benchmarks run over.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "../tests/support/temp_dir.h"
#include "base/clock.h"
#include "base/lock.h"
#include "platform/memory_keyring.h"
#include "state/app_state.h"
#include "store/settings.h"

namespace kv::bench {

inline constexpr int64_t kDay = 86'400'000;

inline void exec(::kv::state::AppState& state, const std::string& sql) {
    auto done = ::kv::base::lock(state.store)->db().exec(sql);
    if (!done) throw std::runtime_error(done.error() + "\n" + sql);
}

struct Corpus {
    ::kv::testing::TempDir dir;
    ::kv::platform::MemoryKeyring keyring;
    std::unique_ptr<::kv::state::AppState> state;
    int64_t now = ::kv::base::now_ms();
    int64_t probe_activity = 0;

    Corpus(int memories, int tasks, bool distinct_words) {
        auto store = ::kv::store::Store::open(dir.path(), keyring);
        if (!store) throw std::runtime_error(store.error());
        state = std::make_unique<::kv::state::AppState>(
            dir / "memory.db", std::nullopt, std::move(*store), ::kv::store::Settings::defaults());
        exec(*state, "BEGIN");
        exec(*state,
             fmt::format(
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                 "INSERT INTO activities(id, app_name, window_title, started_at, ended_at, scope, "
                 "memory_status) "
                 "SELECT i, 'Mail', 'w' || i, {1} - (i % 365) * {2} - (i % 7) * 3600000, {1} - (i "
                 "% 365) * {2} - (i % 7) * 3600000 + 60000, "
                 "'work', 'done' FROM n",
                 memories, now, kDay));
        exec(
            *state,
            fmt::format(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                "INSERT INTO memories(id, activity_id, created_at, kind, title, summary, people, "
                "organizations, "
                "dates, numbers, projects, decisions, keep, confidence, dropped, model, group_key) "
                "SELECT i, i, {1} - (i % 365) * {2}, 'email', 'Memory ' || i, 'About budget ' || "
                "i, "
                "'[\"Person ' || (i % 300) || '\"]', '[]', '[]', '[\"$' || i || '\"]', '[]', '[]', "
                "i % 3 = 0, 0.9, 0, 'm', 'g' || i FROM n",
                memories, now, kDay));
        exec(*state,
             fmt::format(
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                 "INSERT INTO memory_vectors(memory_id, model, vec) SELECT i, 'nomic', "
                 "zeroblob(3072) FROM n",
                 memories));
        exec(*state,
             "INSERT INTO entities(id, kind, name, normalized, first_seen, last_seen, mentions) "
             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
             "SELECT i + 1, 'person', 'Person ' || i, 'person ' || i, 0, 0, 300 FROM n");
        exec(*state,
             "INSERT INTO memory_entities(memory_id, entity_id) SELECT id, (id % 300) + 1 FROM "
             "memories");
        // Task texts: commitments worded apart (distinct words) or alike, with days and money.
        std::mt19937 rng(7);
        std::string values;
        for (int i = 0; i < tasks; ++i) {
            std::string text = "I will send";
            if (distinct_words) {
                for (int w = 0; w < 4; ++w) {
                    std::string word;
                    for (int c = 0; c < 6; ++c) word += static_cast<char>('a' + rng() % 26);
                    text += " " + word;
                }
            } else {
                text += fmt::format(" the report {} by friday", i);
            }
            values += fmt::format("{}({}, '{}', lower('{}'), 'open', {})", i ? "," : "",
                                  (i % memories) + 1, text, text, now - (i % 30) * kDay - 1);
        }
        exec(*state,
             "INSERT INTO tasks(memory_id, text, normalized, status, created_at) VALUES " + values);
        // The probe: a kept memory of now that names nobody the tasks mention.
        exec(*state, fmt::format("INSERT INTO activities(app_name, window_title, started_at, "
                                 "ended_at, scope) VALUES "
                                 "('Mail', 'probe', {0}, {0}, 'work')",
                                 now));
        exec(*state,
             fmt::format(
                 "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
                 "organizations, dates, numbers, projects, decisions, keep, confidence, dropped, "
                 "model, "
                 "group_key) VALUES ((SELECT max(id) FROM activities), {}, 'email', 'Probe', '', "
                 "'[\"Zebediah Quint\"]', '[]', '[]', '[]', '[]', '[]', 1, 0.9, 0, 'm', 'probe')",
                 now));
        exec(*state, "COMMIT");
        probe_activity = ::kv::base::lock(state->store)
                             ->db()
                             .query_int64("SELECT max(id) FROM activities")
                             ->value_or(0);
    }
};

}  // namespace kv::bench
