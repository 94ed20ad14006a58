// A computer that holds a seat at the stand-in organisation server: the program's state over a
// real encrypted store, the seat code in an in-memory keyring, work memories written as the
// engine writes them, and the sync's process-wide values reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/memory_keyring.h"
#include "state/app_state.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "sync/membership.h"
#include "sync/org_server.h"
#include "sync/org_standin.h"
#include "sync/seat_code.h"
#include "sync/sync_request.h"
#include "sync/sync_runner.h"
#include "sync/sync_status.h"

namespace kv::testing {

class SeatedComputer : public ::testing::Test {
  public:
    explicit SeatedComputer(const nlohmann::json& behaviour = nlohmann::json::object())
        : server_(behaviour) {}

    void SetUp() override {
        reset_sync_values();
        auto store = store::Store::open(dir_.path(), keyring_);
        ASSERT_TRUE(store) << store.error();
        store::Settings settings = store::Settings::defaults();
        settings.orgConsentAt = 1;
        settings.displayName = "Ann";
        state_ = std::make_shared<state::AppState>(dir_ / "memory.db", std::nullopt,
                                                   std::move(*store), settings);
        join();
    }
    void TearDown() override { reset_sync_values(); }

    static void reset_sync_values() {
        sync::membership::forget_cache();
        *base::lock(sync::current_status()) = sync::SyncStatus{};
        base::lock(sync::last_logged_line())->clear();
        *base::lock(sync::sync_requested_at()) = std::nullopt;
    }

    // The seat at the stand-in, as a join leaves it.
    void join(const std::string& org = "acme", const std::string& org_pub = "") {
        seat_ = store::OrgSeat{.orgId = org,
                               .orgName = "Acme",
                               .serverUrl = server_.url(),
                               .seatEmail = "ann@acme.example",
                               .activatedAt = 0,
                               .orgPub = org_pub};
        auto kept = sync::membership::store_membership(
            keyring_, sync::seat_code_for(seat_, "secret"), true, 1);
        ASSERT_TRUE(kept) << kept.error();
    }

    state::AppState& state() { return *state_; }
    store::Store& store() { return *base::lock(state_->store); }

    void exec(const std::string& sql) {
        auto done = base::lock(state_->store)->db().exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    int64_t number(const std::string& sql) {
        auto value = base::lock(state_->store)->db().query_int64(sql);
        EXPECT_TRUE(value) << (value ? "" : value.error()) << "\n" << sql;
        return value && *value ? **value : -1;
    }
    std::string setting(std::string_view key) {
        return base::lock(state_->store)->setting(key).value_or(std::nullopt).value_or("<none>");
    }

    // Words of letters only that no other number gives: titles that are never near-duplicates.
    static std::string distinct_words(int n) {
        std::string out;
        for (int w = 0; w < 3; ++w) {
            if (w) out += ' ';
            int k = n * 3 + w;
            out += "word";
            do {
                out += static_cast<char>('a' + k % 26);
                k /= 26;
            } while (k > 0);
        }
        return out;
    }

    // A kept work memory with a fact and a task of its own; its id.
    int64_t work_memory(const std::string& title, const std::string& summary = "",
                        bool fact_and_task = false) {
        const int64_t n = ++memories_;
        exec(
            "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) VALUES "
            "('Editor', 'w" +
            std::to_string(n) + "', " + std::to_string(1'000'000 + n * 100'000) + ", " +
            std::to_string(1'060'000 + n * 100'000) + ", 'work')");
        auto store = base::lock(state_->store);
        const int64_t activity = store->db().last_insert_rowid();
        auto insert = store->db().prepare(
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
            "organizations, dates, numbers,"
            " projects, decisions, keep, confidence, dropped, model, group_key, pinned, visibility)"
            " VALUES (?1, ?2, 'document', ?3, ?4, '[]', '[]', '[]', '[]', '[]', '[]', 1, 0.9, 0, "
            "'m', ?5, 0, '')");
        EXPECT_TRUE(insert);
        insert->bind_all(activity, int64_t{100} + n, title, summary, "g" + std::to_string(n));
        EXPECT_TRUE(insert->run());
        const int64_t id = store->db().last_insert_rowid();
        if (fact_and_task) {
            const std::string m = std::to_string(id);
            EXPECT_TRUE(
                store->db().exec("INSERT INTO facts(memory_id, subject, attribute, value, key, "
                                 "as_of, created_at) VALUES (" +
                                 m + ", 'Atlas " + m + "', 'owner', 'Ann', 'k" + m +
                                 "', 7, 7);"
                                 "INSERT INTO tasks(memory_id, text, normalized, status, "
                                 "created_at, owner) VALUES (" +
                                 m + ", 'Send the plan " + m + "', 'n" + m + "', 'open', 9, '')"));
        }
        return id;
    }

    [[nodiscard]] std::expected<sync::SyncReport, std::string> run(sync::RunOptions options = {}) {
        if (options.now < 0) options.now = now_;
        return sync::run_sync(*state_, keyring_, org_, options);
    }
    sync::SyncStatus status() { return *base::lock(sync::current_status()); }

    OrgServer server_;
    TempDir dir_;
    platform::MemoryKeyring keyring_;
    std::shared_ptr<state::AppState> state_;
    store::OrgSeat seat_;
    sync::OrgServer org_ =
        sync::http_org_server(sync::OrgTimeouts{.push = std::chrono::seconds(5),
                                                .policy = std::chrono::seconds(5),
                                                .pull = std::chrono::seconds(5),
                                                .ids = std::chrono::seconds(5),
                                                .head = std::chrono::seconds(5),
                                                .org = std::chrono::seconds(5),
                                                .org_action = std::chrono::seconds(5)});
    int64_t now_ = 10'000'000'000;
    int memories_ = 0;
};

}  // namespace kv::testing
