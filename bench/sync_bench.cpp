// The organisation sync at scale. Building the organisation push over a large day's worth of
// work: 10,000 work memories, each with a fact and a task, 2,000 entities named by them, and
// one memory in twenty repeating an earlier one with a word changed. Timed with an empty
// sync_state (a first push: every memory goes through the near-duplicate filter) and with
// every item already at the server (all unchanged), and the unchanged plan as the sync cycle
// reads it, with how long it holds the Store lock. KV_BENCH_MEMORIES makes the corpus
// smaller or larger. Then 10,000 items drained by forced cycles, and the search of 20,000
// organisation records with their vectors.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "base/lock.h"
#include "bench_store.h"
#include "state/app_state.h"
#include "store/knowledge_records.h"
#include "store/settings.h"
#include "sync/membership.h"
#include "sync/push_items.h"
#include "sync/seat_code.h"
#include "sync/sync_runner.h"
#include "sync/sync_status.h"

namespace {

const char* const kWords[] = {"budget",  "review",   "quarterly", "roadmap",  "hiring",  "design",
                              "meeting", "notes",    "release",   "customer", "invoice", "contract",
                              "sprint",  "planning", "offsite",   "agenda",   "report",  "metrics",
                              "launch",  "feedback", "atlas",     "zephyr",   "quorum",  "lantern",
                              "harbour", "mosaic",   "summit",    "orchard"};

std::string sentence(std::mt19937& random, int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i) out += ' ';
        out += kWords[random() % std::size(kWords)];
        out += std::to_string(random() % 400);
    }
    return out;
}

struct Corpus {
    kv::bench::BenchStore db;
    kv::store::Settings settings = kv::store::Settings::defaults();

    explicit Corpus(int64_t memories) {
        auto& store = *db.store;
        auto exec = [&](const std::string& sql) {
            if (auto done = store.db().exec(sql); !done) throw std::runtime_error(done.error());
        };
        std::mt19937 random(42);
        exec("BEGIN");
        for (int64_t e = 1; e <= 2000; ++e)
            exec("INSERT INTO entities(kind, name, normalized, first_seen, last_seen) VALUES ('" +
                 std::string(e % 3 == 0   ? "org"
                             : e % 3 == 1 ? "person"
                                          : "project") +
                 "', 'Name " + std::to_string(e) + "', 'name " + std::to_string(e) + "', 1, 1)");
        std::vector<std::string> titles, summaries;
        auto insert = store.db().prepare(
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, keep, confidence, "
            "model,"
            " group_key, visibility) VALUES (?1, ?2, 'note', ?3, ?4, 1, 0.9, 'q', ?5, '')");
        if (!insert) throw std::runtime_error(insert.error());
        for (int64_t m = 1; m <= memories; ++m) {
            exec(
                "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) VALUES"
                " ('Code', 'w" +
                std::to_string(m) + "', " + std::to_string(m * 1000) + ", " +
                std::to_string(m * 1000 + 500) + ", 'work')");
            std::string title = sentence(random, 5), summary = sentence(random, 12);
            if (m % 20 == 0) {
                // An earlier memory told again, one word more.
                const size_t earlier = random() % titles.size();
                title = titles[earlier] + " again";
                summary = summaries[earlier];
            }
            titles.push_back(title);
            summaries.push_back(summary);
            insert->reset();
            insert->bind_all(store.db().last_insert_rowid(), m * 1000, title, summary,
                             "g" + std::to_string(m));
            if (auto done = insert->run(); !done) throw std::runtime_error(done.error());
            const std::string id = std::to_string(m);
            exec(
                "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, created_at) "
                "VALUES (" +
                id + ", 'Subject " + id + "', 'role', 'lead', 'k" + id + "', 1, 1)");
            exec("INSERT INTO tasks(memory_id, text, normalized, created_at) VALUES (" + id +
                 ", 'Send the report " + id + " by Friday', 'n', " + std::to_string(m * 1000) +
                 ")");
            exec("INSERT INTO memory_entities VALUES (" + id + ", " +
                 std::to_string(1 + (m * 7) % 2000) + ")");
        }
        exec("COMMIT");
    }

    kv::sync::PushPlan build() {
        kv::sync::PushInputs in = kv::sync::PushInputs::from_settings(settings, "acme");
        auto plan = kv::sync::build_push_items(*db.store, in);
        if (!plan) throw std::runtime_error(plan.error());
        return std::move(*plan);
    }

    // Every candidate at the server with its hash, as after the pushes that sent them.
    void mark_all_sent() {
        kv::sync::PushInputs in = kv::sync::PushInputs::from_settings(settings, "acme");
        auto& store = *db.store;
        (void)store.db().exec("BEGIN");
        for (int round = 0; round < 20; ++round) {
            auto plan = kv::sync::build_push_items(store, in);
            if (!plan || plan->items.empty()) break;
            for (const auto& item : plan->items) {
                auto state = store.db().prepare(
                    "INSERT OR REPLACE INTO sync_state VALUES (?1, ?2, ?3, 1, NULL)");
                state->bind_all(item.kind, item.itemId, item.hash);
                (void)state->run();
            }
        }
        (void)store.db().exec("COMMIT");
    }
};

int64_t corpus_size() {
    const char* value = std::getenv("KV_BENCH_MEMORIES");
    return value ? std::atoll(value) : 10'000;
}

void BM_BuildPushItemsFirstPush(benchmark::State& state) {
    Corpus corpus(corpus_size());
    kv::sync::PushPlan plan;
    for (auto _ : state) benchmark::DoNotOptimize(plan = corpus.build());
    state.counters["items"] = static_cast<double>(plan.items_count);
    state.counters["near_duplicates"] = static_cast<double>(plan.near_duplicates);
}
BENCHMARK(BM_BuildPushItemsFirstPush)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildPushItemsAllUnchanged(benchmark::State& state) {
    Corpus corpus(corpus_size());
    corpus.mark_all_sent();
    kv::sync::PushPlan plan;
    for (auto _ : state) benchmark::DoNotOptimize(plan = corpus.build());
    state.counters["items"] = static_cast<double>(plan.items_count);
    state.counters["unchanged"] = static_cast<double>(plan.unchanged);
}
BENCHMARK(BM_BuildPushItemsAllUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same unchanged plan as the sync cycle reads it, and how long it holds the Store lock
// (`lock_ms`, the longest hold): /0 under the Store lock throughout, as the cycle did before;
// /1 through read_push_plan, the reads on the read connection.
void BM_PushPlanStoreLockHeld(benchmark::State& state) {
    Corpus corpus(corpus_size());
    corpus.mark_all_sent();
    const kv::store::Settings settings = corpus.settings;
    kv::state::AppState app(corpus.db.dir / "memory.db", std::nullopt, std::move(*corpus.db.store),
                            settings);
    const kv::sync::PushInputs in = kv::sync::PushInputs::from_settings(settings, "acme");
    const bool on_reader = state.range(0) == 1;
    kv::base::HoldWatch watch(app.store);
    double longest_ms = 0;
    uint64_t unchanged = 0;
    for (auto _ : state) {
        watch.restart();
        kv::sync::PlanScratch scratch;
        kv::Result<kv::sync::PushPlan> plan;
        if (on_reader) {
            kv::sync::HeldPlan held = kv::sync::read_push_plan(app, in, &scratch);
            plan = std::move(held.plan);
        } else {
            plan = kv::sync::build_push_items(*kv::base::lock(app.store), in, &scratch);
        }
        if (!plan) throw std::runtime_error(plan.error());
        unchanged = plan->unchanged;
        longest_ms = std::max(longest_ms,
                              std::chrono::duration<double, std::milli>(watch.longest()).count());
    }
    state.SetLabel(on_reader ? "read connection" : "under the Store lock");
    state.counters["lock_ms"] = longest_ms;
    state.counters["unchanged"] = static_cast<double>(unchanged);
}
BENCHMARK(BM_PushPlanStoreLockHeld)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// ---- Draining a large outbox, and searching the organisation's records ---------------------

namespace {

// A server in the process that accepts every push at once, so that only this side is timed.
kv::sync::OrgServer accepting_server() {
    kv::sync::OrgServer s;
    s.push = [](const std::string&, const std::string&,
                const kv::json::Value& body) -> kv::Result<kv::sync::Ack> {
        kv::sync::Ack ack;
        for (const auto& item : body["items"])
            ack.accepted.push_back({item["kind"], item["itemId"]});
        for (const auto& gone : body["deletions"])
            ack.deleted.push_back({gone["kind"], gone["itemId"]});
        return ack;
    };
    s.policy = [](const std::string&,
                  const std::string&) -> kv::Result<std::optional<std::string>> {
        return std::optional<std::string>();
    };
    s.pull = [](const std::string&, const std::string&, const std::string&,
                uint32_t) -> kv::Result<kv::sync::PullPage> { return kv::sync::PullPage{}; };
    s.ids = [](const std::string&, const std::string&) -> kv::Result<kv::sync::Ids> {
        return kv::sync::Ids{};
    };
    s.head = [](const std::string&, const std::string&) -> kv::Result<kv::sync::Head> {
        return kv::sync::Head{};
    };
    s.org = [](const std::string&, const std::string&) -> kv::Result<kv::json::Value> {
        return kv::json::Value::object();
    };
    s.org_action = [](const std::string&, const std::string&,
                      const kv::json::Value&) -> kv::Result<kv::json::Value> {
        return kv::json::Value::object();
    };
    return s;
}

long rss_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// 2,000 work memories with two facts and two tasks each: 10,000 items, drained by forced
// cycles. Counters: items a second, the longest cycle, the RSS growth after 1,000 items.
void BM_DrainTenThousandItems(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        kv::testing::TempDir dir;
        kv::platform::MemoryKeyring keyring;
        auto opened = kv::store::Store::open(dir.path(), keyring);
        if (!opened) throw std::runtime_error(opened.error());
        kv::store::Settings settings = kv::store::Settings::defaults();
        settings.orgConsentAt = 1;
        auto app = std::make_shared<kv::state::AppState>(dir / "memory.db", std::nullopt,
                                                         std::move(*opened), settings);
        {
            auto store = kv::base::lock(app->store);
            (void)store->db().exec("BEGIN");
            std::mt19937 random(7);
            for (int m = 1; m <= 2000; ++m) {
                const std::string n = std::to_string(m);
                (void)store->db().exec(
                    "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) "
                    "VALUES ('Code', 'w" +
                    n + "', " + n + "000, " + n +
                    "500, 'work');"
                    "INSERT INTO memories(activity_id, created_at, kind, title, summary, keep, "
                    "confidence, model,"
                    " group_key, visibility) VALUES (last_insert_rowid(), " +
                    n + ", 'note', '" + sentence(random, 5) + "', '" + sentence(random, 12) +
                    "', 1, 0.9, 'q', 'g" + n + "', '')");
                const std::string id = std::to_string(store->db().last_insert_rowid());
                for (int k = 0; k < 2; ++k) {
                    const std::string f = n + "_" + std::to_string(k);
                    (void)store->db().exec(
                        "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, "
                        "created_at) VALUES (" +
                        id + ", 'Subject " + f + "', 'owner', 'Ann', 'k" + f +
                        "', 7, 7);"
                        "INSERT INTO tasks(memory_id, text, normalized, status, created_at, owner) "
                        "VALUES (" +
                        id + ", 'Send the plan " + f + "', 'n" + f + "', 'open', 9, '')");
                }
            }
            (void)store->db().exec("COMMIT");
        }
        const kv::store::OrgSeat seat{.orgId = "acme",
                                      .orgName = "Acme",
                                      .serverUrl = "http://127.0.0.1:9",
                                      .seatEmail = "a@acme.example",
                                      .activatedAt = 0,
                                      .orgPub = ""};
        kv::sync::membership::forget_cache();
        (void)kv::sync::membership::store_membership(keyring, kv::sync::seat_code_for(seat, "s"),
                                                     true, 1);
        const kv::sync::OrgServer server = accepting_server();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        int64_t sent = 0, cycles = 0, longest_ms = 0;
        long rss_after_1000 = 0;
        // The longest Store-lock hold of all cycles (the bench's own counting reads excluded).
        double longest_hold_ms = 0;
        while (cycles < 2000) {
            kv::base::HoldWatch watch(app->store);
            const auto t0 = std::chrono::steady_clock::now();
            auto report =
                kv::sync::run_sync(*app, keyring, server, kv::sync::RunOptions{.force = true});
            const auto t1 = std::chrono::steady_clock::now();
            longest_hold_ms =
                std::max(longest_hold_ms,
                         std::chrono::duration<double, std::milli>(watch.longest()).count());
            if (!report) throw std::runtime_error(report.error());
            longest_ms = std::max<int64_t>(
                longest_ms, std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count());
            ++cycles;
            sent = kv::base::lock(app->store)
                       ->db()
                       .query_int64("SELECT count(*) FROM sync_log")
                       .value()
                       .value_or(0);
            if (rss_after_1000 == 0 && sent >= 1000) rss_after_1000 = rss_kb();
            if (kv::base::lock(kv::sync::current_status())->queued == 0 && sent >= 10'000) break;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["items"] = static_cast<double>(sent);
        state.counters["items_per_s"] = static_cast<double>(sent) / seconds;
        state.counters["cycles"] = static_cast<double>(cycles);
        state.counters["longest_cycle_ms"] = static_cast<double>(longest_ms);
        state.counters["longest_hold_ms"] = longest_hold_ms;
        state.counters["rss_growth_kb"] = static_cast<double>(rss_kb() - rss_after_1000);
        kv::sync::membership::forget_cache();
    }
}
BENCHMARK(BM_DrainTenThousandItems)->Unit(benchmark::kSecond)->Iterations(1);

// search_org_memory over 20,000 records with 768-dimension vectors: words and meaning, words
// only, meaning only. `first_ms` is one search right after the page cache was emptied, which
// reads and decrypts every vector page (what the first search after start-up costs).
void BM_SearchOrgMemory(benchmark::State& state) {
    kv::bench::BenchStore db;
    auto& store = *db.store;
    std::mt19937 random(3);
    (void)store.db().exec("BEGIN");
    for (int i = 0; i < 20'000; ++i) {
        kv::store::OrgMemory r;
        r.id = "r" + std::to_string(i);
        r.org_id = "acme";
        r.kind = "memory";
        r.title = sentence(random, 5);
        r.summary = sentence(random, 12);
        r.visibility = "org";
        (void)store.upsert_org_memory(r, 1);
        std::vector<float> v(768);
        for (float& x : v)
            x = static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 1000.0f;
        (void)store.put_org_memory_vector(store.db().last_insert_rowid(), "m", v);
    }
    (void)store.db().exec("COMMIT");
    std::vector<float> query(768);
    for (float& x : query)
        x = static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 1000.0f;
    // 0: words and meaning; 1: words only; 2: meaning only.
    const int64_t how = state.range(0);
    const std::string_view words =
        how == 2 ? std::string_view() : std::string_view("budget review");
    std::optional<std::span<const float>> meaning;
    if (how != 1) meaning = std::span<const float>(query);
    (void)store.db().exec("PRAGMA shrink_memory");
    const auto cold_start = std::chrono::steady_clock::now();
    if (auto first = store.search_org_memory(words, meaning, 6); !first)
        throw std::runtime_error(first.error());
    state.counters["first_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cold_start)
            .count();
    for (auto _ : state) {
        auto found = store.search_org_memory(words, meaning, 6);
        if (!found) throw std::runtime_error(found.error());
        benchmark::DoNotOptimize(found->size());
    }
}
BENCHMARK(BM_SearchOrgMemory)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
