// Forgetting a term (Store::forget_term) in a real encrypted database of a long-used program:
// 100,000 memories, 200,000 snapshots of about 1 KB (their text and raw text), 300,000 facts,
// 20,000 tasks and 20,000 entities, each term named in about 1 % of the rows of every table.
// Each repetition forgets another term. Beside it, the reads alone: the whole-word selections
// that forgetting runs, and the LIKE selections they replace. Target for ForgetTerm: under 4 s.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_store.h"
#include "store/columns.h"
#include "store/forget.h"
#include "store/memory_card.h"
#include "store/normal_forms.h"
#include "store/store.h"

namespace {

constexpr int kMemories = 100'000;
constexpr int kSnapshotsPerActivity = 2;
constexpr int kFactsPerMemory = 3;
constexpr int kTasks = 20'000;
constexpr int kEntities = 20'000;
constexpr int kTerms = 10;  // row i names term i % 100 when that is below kTerms: 1 % each

std::string term(int k) {
    return fmt::format("Marisol{}", static_cast<char>('a' + k));
}

// The term a row names, if any.
std::optional<std::string> term_of_row(int i) {
    const int k = i % 100;
    return k < kTerms ? std::optional<std::string>(term(k)) : std::nullopt;
}

class Words {
  public:
    explicit Words(unsigned seed) : rng_(seed) {}
    // About `bytes` of words, with the typographic marks a window's text has, and the term once
    // in the middle when there is one.
    std::string text(size_t bytes, const std::optional<std::string>& name) {
        static const std::vector<std::string> words = {
            "budget",   "review", "meeting", "the",    "and",   "project", "launch",
            "customer", "report", "invoice", "design", "draft", "mailbox", "calendar",
            "notes",    "ticket", "deploy",  "status", "call",  "–",       "’s",
            "team",     "Q3",     "figures", "plan",   "Zoë",   "café"};
        std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
        std::string out;
        bool named = !name;
        while (out.size() < bytes) {
            if (!named && out.size() >= bytes / 2) {
                out += *name + " ";
                named = true;
            }
            out += words[pick(rng_)];
            out += out.size() % 80 < 8 ? "\n" : " ";
        }
        return out;
    }

  private:
    std::mt19937 rng_;
};

struct Corpus : kv::bench::BenchStore {
    Corpus() {
        auto& db = store->db();
        Words words(20);
        auto filled = db.transaction([&]() -> kv::Status {
            auto entity =
                KV_TRY(db.prepare("INSERT INTO entities(kind, name, normalized, first_seen, "
                                  "last_seen, mentions) VALUES ('person', ?1, "
                                  "?2, 0, 0, 1)"));
            for (int i = 0; i < kEntities; ++i) {
                const auto name = term_of_row(i);
                const std::string shown =
                    name ? fmt::format("{} Berg {}", *name, i) : fmt::format("Person {}", i);
                entity.reset();
                entity.bind_all(shown, kv::store::normalize_name(shown));
                KV_TRY(entity.run());
            }
            auto activity =
                KV_TRY(db.prepare("INSERT INTO activities(app_name, window_title, url, started_at, "
                                  "ended_at) VALUES ('Firefox', ?1, ?2, "
                                  "?3, ?4)"));
            auto snapshot =
                KV_TRY(db.prepare("INSERT INTO snapshots(activity_id, captured_at, text, "
                                  "text_hash, raw_text) VALUES (?1, ?2, ?3, 'h', "
                                  "?4)"));
            auto memory = KV_TRY(db.prepare(
                "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
                "decisions, keep, "
                "confidence, model) VALUES (?1, ?2, 'email', ?3, ?4, ?5, ?6, 1, 0.8, 'qwen')"));
            auto fact =
                KV_TRY(db.prepare("INSERT INTO facts(memory_id, subject, attribute, value, key, "
                                  "as_of, created_at) VALUES (?1, ?2, ?3, "
                                  "?4, ?5, 0, 0)"));
            auto vector = KV_TRY(db.prepare(
                "INSERT INTO memory_vectors(memory_id, model, vec) VALUES (?1, 'e', ?2)"));
            const std::vector<uint8_t> blob(64 * sizeof(float), 0);
            for (int i = 0; i < kMemories; ++i) {
                const int64_t start = 1'700'000'000'000 + int64_t{i} * 600'000;
                const auto name = term_of_row(i);
                const std::string title = name ? fmt::format("Call with {} about the budget", *name)
                                               : fmt::format("Budget call {}", i);
                activity.reset();
                activity.bind_all(title, fmt::format("https://mail.example.com/m/{}", i), start,
                                  start + 300'000);
                KV_TRY(activity.run());
                const int64_t activity_id = db.last_insert_rowid();
                for (int s = 0; s < kSnapshotsPerActivity; ++s) {
                    const std::string text =
                        words.text(1'000, term_of_row(i * kSnapshotsPerActivity + s));
                    snapshot.reset();
                    snapshot.bind_all(activity_id, start + s, text, "Inbox\nCompose\n" + text);
                    KV_TRY(snapshot.run());
                }
                memory.reset();
                memory.bind_all(
                    activity_id, start, title, words.text(200, name),
                    kv::store::string_list_to_json({name ? *name + " Berg" : "Tom", "Eve"}),
                    kv::store::string_list_to_json({"Ship the draft on Friday"}));
                KV_TRY(memory.run());
                const int64_t memory_id = db.last_insert_rowid();
                vector.reset();
                vector.bind_all(memory_id, kv::store::Blob(blob));
                KV_TRY(vector.run());
                for (int f = 0; f < kFactsPerMemory; ++f) {
                    const auto subject = term_of_row(i * kFactsPerMemory + f);
                    const std::string s = subject ? *subject : fmt::format("Project {}", i);
                    fact.reset();
                    fact.bind_all(memory_id, s, "owner", "Tom", kv::store::fact_key(s, "owner"));
                    KV_TRY(fact.run());
                }
            }
            auto task =
                KV_TRY(db.prepare("INSERT INTO tasks(memory_id, text, normalized, created_at) "
                                  "VALUES (?1, ?2, ?3, 0)"));
            for (int i = 0; i < kTasks; ++i) {
                const auto name = term_of_row(i);
                const std::string text =
                    name ? fmt::format("Send {} the figures", *name) : "Send the figures";
                task.reset();
                task.bind_all(int64_t{i * 5 + 1}, text, kv::store::normalize_name(text));
                KV_TRY(task.run());
            }
            return kv::ok();
        });
        if (!filled) throw std::runtime_error(filled.error());
        (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

void BM_ForgetTerm(benchmark::State& state) {
    static int next = 0;
    Corpus& c = corpus();
    kv::store::ForgetCounts counts;
    for (auto _ : state) {
        auto forgotten =
            c.store->forget_term(term(next++ % 5));  // terms 5 to 9 stay for the reads below
        if (!forgotten) {
            state.SkipWithError(forgotten.error().c_str());
            break;
        }
        counts = *forgotten;
    }
    state.counters["memories"] = static_cast<double>(counts.memories);
    state.counters["snapshots"] = static_cast<double>(counts.snapshots);
    state.counters["facts"] = static_cast<double>(counts.facts);
    state.counters["tasks"] = static_cast<double>(counts.tasks);
    state.counters["entities"] = static_cast<double>(counts.entities);
}
BENCHMARK(BM_ForgetTerm)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// The selections alone, rows counted and not changed, for a term still in the database.
void run_selections(benchmark::State& state, const std::vector<std::string>& statements,
                    const std::string& bound) {
    Corpus& c = corpus();
    int64_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        for (const std::string& sql : statements) {
            auto count = c.store->db().prepare(sql);
            if (!count) {
                state.SkipWithError(count.error().c_str());
                return;
            }
            count->bind(1, bound);
            auto more = count->step();
            if (!more || !*more) {
                state.SkipWithError("no row");
                return;
            }
            rows += count->int64(0);
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_WholeWordSelections(benchmark::State& state) {
    const std::vector<std::string> statements = {
        "SELECT COUNT(*) FROM entities WHERE mentions_term(name, ?1) OR mentions_term(normalized, "
        "?1)",
        "SELECT COUNT(*) FROM entity_aliases WHERE mentions_term(alias, ?1) OR "
        "mentions_term(shown, ?1)",
        "SELECT COUNT(*) FROM entities WHERE mentions_term(profile, ?1)",
        "SELECT COUNT(*) FROM memories WHERE mentions_term(title, ?1) OR mentions_term(summary, "
        "?1) OR "
        "list_mentions_term(people, ?1) OR list_mentions_term(organizations, ?1) OR "
        "list_mentions_term(projects, ?1) "
        "OR list_mentions_term(decisions, ?1) OR list_mentions_term(dates, ?1) OR "
        "list_mentions_term(numbers, ?1)",
        "SELECT COUNT(*) FROM facts WHERE mentions_term(subject, ?1) OR mentions_term(attribute, "
        "?1) OR "
        "mentions_term(value, ?1)",
        "SELECT COUNT(*) FROM tasks WHERE mentions_term(text, ?1)",
        "SELECT COUNT(*) FROM snapshots WHERE mentions_term(text, ?1) OR mentions_term(raw_text, "
        "?1)",
        "SELECT COUNT(*) FROM activities WHERE mentions_term(window_title, ?1) OR "
        "mentions_term(url, ?1)",
        "SELECT COUNT(*) FROM recaps WHERE mentions_term(text, ?1) OR json_mentions_term(sources, "
        "?1)",
        "SELECT COUNT(*) FROM file_chunks WHERE mentions_term(text, ?1)",
    };
    run_selections(state, statements, term(9));
}
BENCHMARK(BM_WholeWordSelections)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_LikeSelections(benchmark::State& state) {
    const std::vector<std::string> statements = {
        "SELECT COUNT(*) FROM entities WHERE name LIKE ?1 OR normalized LIKE ?1",
        "SELECT COUNT(*) FROM entity_aliases WHERE alias LIKE ?1 OR shown LIKE ?1",
        "SELECT COUNT(*) FROM entities WHERE profile LIKE ?1",
        "SELECT COUNT(*) FROM memories WHERE title LIKE ?1 OR summary LIKE ?1 OR people LIKE ?1 OR "
        "organizations "
        "LIKE ?1 OR projects LIKE ?1 OR decisions LIKE ?1",
        "SELECT COUNT(*) FROM facts WHERE subject LIKE ?1 OR attribute LIKE ?1 OR value LIKE ?1",
        "SELECT COUNT(*) FROM tasks WHERE text LIKE ?1",
        "SELECT COUNT(*) FROM snapshots WHERE text LIKE ?1 OR raw_text LIKE ?1",
        "SELECT COUNT(*) FROM activities WHERE window_title LIKE ?1",
        "SELECT COUNT(*) FROM recaps WHERE text LIKE ?1",
        "SELECT COUNT(*) FROM file_chunks WHERE text LIKE ?1",
    };
    run_selections(state, statements, "%" + term(9) + "%");
}
BENCHMARK(BM_LikeSelections)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace
