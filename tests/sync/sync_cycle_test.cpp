// Sync cycles against the stand-in organisation server: what goes out, what the answer
// settles, how failures back off, how records come in page by page and are reconciled, with
// the program's state over a real encrypted store.
#include "sync/sync_cycle.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/log_capture.h"
#include "sync/minisign_key.h"
#include "sync/org_cleanup.h"
#include "sync/sync_fixture.h"

namespace kv::sync {
namespace {

using Json = nlohmann::json;
using testing::SeatedComputer;

class SyncCycle : public SeatedComputer {
  protected:
    Json pushed_ids() {
        Json ids = Json::array();
        const Json body = server_.last_body_of("/api/sync/push");
        for (const Json& item : body["items"]) ids.push_back(item["itemId"]);
        return ids;
    }
    int64_t outbox() { return number("SELECT count(*) FROM sync_outbox"); }
    int64_t live_ledger() {
        return number("SELECT count(*) FROM sync_log WHERE deleted_at IS NULL");
    }
};

TEST(SyncBackoff, DoublesFromTwentySecondsToFifteenMinutes) {
    const int64_t expected[] = {20'000,  40'000,  80'000,  160'000, 320'000,
                                640'000, 900'000, 900'000, 900'000};
    for (int64_t n = 1; n <= 9; ++n) EXPECT_EQ(backoff_ms(n, false), expected[n - 1]) << n;
    EXPECT_EQ(backoff_ms(0, false), 20'000);
    for (int64_t n : {1, 3, 8}) EXPECT_EQ(backoff_ms(n, true), 900'000);
}

TEST_F(SyncCycle, AFirstCycleSendsPullsAndRemembersWhatTheServerHolds) {
    const int64_t a = work_memory("Atlas launch plan", "The launch of Atlas in March");
    work_memory("Budget review", "Numbers for the quarter");
    auto report = run();
    ASSERT_TRUE(report) << report.error();
    const Json body = server_.last_body_of("/api/sync/push");
    ASSERT_EQ(server_.count("/api/sync/push"), 1u);
    EXPECT_EQ(server_.push_counts()["memory:" + std::to_string(a)], 1);
    EXPECT_EQ(live_ledger(), 2);
    EXPECT_EQ(number("SELECT count(*) FROM sync_state WHERE deleted_at IS NULL"), 2);
    EXPECT_EQ(outbox(), 0);
    EXPECT_EQ(report->pulled, 2u)
        << "the stand-in lists what it holds as the organisation's records";
    EXPECT_EQ(number("SELECT count(*) FROM org_memory WHERE org_id = 'acme'"), 2);
    EXPECT_EQ(setting(kPullSinceKey), "2");
    EXPECT_EQ(setting(kExtrasKey), "{}");
    EXPECT_EQ(setting(kHeadKey), "h2|2|0");
    EXPECT_EQ(setting(kReconciledAtKey), std::to_string(now_));
    const SyncStatus s = status();
    EXPECT_TRUE(s.seated);
    EXPECT_FALSE(s.syncing);
    EXPECT_EQ(s.phase, "ok");
    EXPECT_EQ(s.lastAttemptAt, now_);
    EXPECT_EQ(s.lastSuccessAt, now_);
    EXPECT_EQ(s.lastPullAt, now_);
    EXPECT_EQ(s.orgItems, 2u);
    EXPECT_EQ(s.queued, 0u);
    EXPECT_EQ(s.lastError, std::nullopt);

    // The push as the server gets it.
    server_.behave({});
    EXPECT_EQ(body["orgId"], "acme");
    EXPECT_EQ(body["seatEmail"], "ann@acme.example");
    EXPECT_EQ(body["displayName"], "Ann");
    EXPECT_EQ(body["deletions"], Json::array());
    ASSERT_EQ(body["items"].size(), 2u);
    for (const char* key :
         {"kind", "itemId", "title", "visibility", "createdAt", "hash", "payload"})
        EXPECT_TRUE(body["items"][0].contains(key)) << key;
    EXPECT_FALSE(body["items"][0].contains("reason"));

    // Nothing changed: nothing goes out, and the line says why, once.
    testing::LogCapture log;
    now_ += 1000;
    ASSERT_TRUE(run());
    ASSERT_TRUE(run());
    EXPECT_EQ(server_.count("/api/sync/push"), 1u);
    EXPECT_EQ(log.matching("sync: push 0, nothing new, 2 already sent").size(), 1u);
}

TEST_F(SyncCycle, FortyFiveDueEntriesGoFortyThenFive) {
    for (int i = 0; i < 45; ++i) work_memory(distinct_words(i));
    ASSERT_TRUE(run());
    EXPECT_EQ(pushed_ids().size(), 40u);
    EXPECT_EQ(outbox(), 5);
    EXPECT_EQ(status().phase, "waiting");
    EXPECT_EQ(status().queued, 5u);
    ASSERT_TRUE(run());
    EXPECT_EQ(pushed_ids().size(), 5u);
    EXPECT_EQ(outbox(), 0);
    EXPECT_EQ(live_ledger(), 45);
}

TEST_F(SyncCycle, FailedPushesBackOffAndForceSendsAtOnce) {
    work_memory("Atlas launch plan");
    server_.behave({{"answers", {{"/api/sync/push", {{"status", 503}, {"body", "busy"}}}}}});
    const int64_t delays[] = {20'000, 40'000, 80'000, 160'000, 320'000, 640'000, 900'000, 900'000};
    for (int64_t delay : delays) {
        auto failed = run();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(),
                  std::string(kServerTextLead) + "the organisation's server answered 503: busy");
        EXPECT_EQ(number("SELECT next_at FROM sync_outbox") - now_, delay);
        EXPECT_EQ(status().phase, "server");
        EXPECT_EQ(status().nextRetryAt, now_ + delay);
        // Before the retry is due nothing goes out.
        const size_t pushes = server_.count("/api/sync/push");
        now_ += delay - 1;
        ASSERT_TRUE(run());
        EXPECT_EQ(server_.count("/api/sync/push"), pushes);
        EXPECT_EQ(status().phase, "waiting");
        EXPECT_EQ(status().lastError,
                  std::string(kServerTextLead) + "the organisation's server answered 503: busy")
            << "the failure waited out stays on show";
        now_ += 1;
    }
    EXPECT_EQ(number("SELECT attempts FROM sync_outbox"), 8);

    // An expired sign-in: 900 s, whatever the count; force sends it anyway.
    server_.behave({{"answers", {{"/api/sync/push", {{"status", 401}, {"body", "expired"}}}}}});
    ASSERT_FALSE(run());
    EXPECT_EQ(number("SELECT next_at FROM sync_outbox") - now_, 900'000);
    EXPECT_TRUE(status().authExpired);
    EXPECT_EQ(status().phase, "auth");
    ASSERT_TRUE(run());
    EXPECT_EQ(status().phase, "auth") << "waiting with an expired sign-in";
    server_.behave({});
    ASSERT_TRUE(run(RunOptions{.force = true}));
    EXPECT_EQ(outbox(), 0);
    EXPECT_EQ(status().phase, "ok");
    EXPECT_FALSE(status().authExpired);
}

TEST_F(SyncCycle, ServerUnreachableIsOffline) {
    work_memory("Atlas launch plan");
    server_.kill();
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kOfflineText);
    EXPECT_EQ(status().phase, "offline");
    EXPECT_EQ(status().lastError, std::string(kOfflineText));
    EXPECT_FALSE(status().syncing);
}

TEST_F(SyncCycle, RejectedItemsLeaveTheOutboxWithoutALedgerRow) {
    const int64_t a = work_memory("Atlas launch plan");
    const int64_t b = work_memory("Budget review");
    server_.behave({{"reject", {{{"kind", "memory"}, {"itemId", a}, {"reason", "too long"}}}}});
    testing::LogCapture log;
    ASSERT_TRUE(run());
    EXPECT_EQ(log.matching("sync: memory " + std::to_string(a) + " rejected: too long").size(), 1u);
    EXPECT_EQ(outbox(), 0);
    EXPECT_EQ(number("SELECT item_id FROM sync_log"), b);
    // The next rebuild queues it again.
    server_.behave({});
    now_ += 1000;
    ASSERT_TRUE(run());
    EXPECT_EQ(pushed_ids(), Json::array({a}));
}

TEST_F(SyncCycle, AnEntryTheAnswerLeavesOutWaitsAsAfterAFailure) {
    const int64_t a = work_memory("Atlas launch plan");
    work_memory("Budget review");
    server_.behave({{"omit", {{{"kind", "memory"}, {"itemId", a}}}}});
    ASSERT_TRUE(run());
    EXPECT_EQ(number("SELECT attempts FROM sync_outbox WHERE item_id = " + std::to_string(a)), 1);
    EXPECT_EQ(number("SELECT next_at FROM sync_outbox") - now_, 20'000);
    // Engine passes come every 0.4 s: none of them sends it again before its time.
    for (int i = 0; i < 5; ++i) {
        now_ += 400;
        ASSERT_TRUE(run());
    }
    EXPECT_EQ(server_.count("/api/sync/push"), 1u);
    server_.behave({});
    now_ += 20'000;
    ASSERT_TRUE(run());
    EXPECT_EQ(server_.count("/api/sync/push"), 2u);
    EXPECT_EQ(outbox(), 0);
}

TEST_F(SyncCycle, AnUnreadableBodyIsDroppedWithAWarningAndQueuedAfresh) {
    const int64_t a = work_memory("Atlas launch plan");
    server_.behave({{"answers", {{"/api/sync/push", {{"status", 500}, {"body", "x"}}}}}});
    ASSERT_FALSE(run());
    exec("UPDATE sync_outbox SET body = '{\"kind\":\"memory\"}'");
    server_.behave({});
    testing::LogCapture log;
    ASSERT_TRUE(run(RunOptions{.force = true}));
    EXPECT_EQ(log.matching("dropped from the outbox, its body is unreadable").size(), 1u);
    EXPECT_EQ(server_.count("/api/sync/push"), 1u) << "nothing was due once it was dropped";
    ASSERT_TRUE(run());
    EXPECT_EQ(pushed_ids(), Json::array({a})) << "the next rebuild makes a fresh entry";
    EXPECT_EQ(outbox(), 0);
}

TEST_F(SyncCycle, WithoutConsentNothingLeavesButRecordsComeIn) {
    work_memory("Atlas launch plan");
    base::lock(state().settings)->orgConsentAt = 0;
    server_.behave(
        {{"records",
          Json::array(
              {{{"id", "r1"}, {"kind", "memory"}, {"title", "Theirs"}, {"visibility", "org"}}})}});
    testing::LogCapture log;
    auto report = run();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(server_.count("/api/sync/push"), 0u);
    EXPECT_EQ(outbox(), 0);
    EXPECT_EQ(report->pulled, 1u);
    EXPECT_EQ(log.matching("sync: push 0, waiting for org consent").size(), 1u);
}

TEST_F(SyncCycle, PagesComeTenAtMostAndTheCursorIsKept) {
    Json records = Json::array();
    for (int i = 0; i < 2100; ++i)
        records.push_back({{"id", "r" + std::to_string(i)},
                           {"kind", "memory"},
                           {"title", "Record " + std::to_string(i)},
                           {"visibility", "org"}});
    server_.behave({{"records", records}});
    auto first = run();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->pulled, 2000u);
    EXPECT_EQ(setting(kPullSinceKey), "2000");
    auto second = run();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pulled, 100u);
    EXPECT_EQ(number("SELECT count(*) FROM org_memory"), 2100);
}

TEST_F(SyncCycle, ReplayedAndBackwardPagesEndAndStoreEachRecordOnce) {
    const Json r1{{"id", "r1"}, {"kind", "memory"}, {"title", "One"}, {"visibility", "org"}};
    const Json r2{{"id", "r2"}, {"kind", "memory"}, {"title", "Two"}, {"visibility", "org"}};
    // The same page again and again, with no cursor to move on with.
    const Json ids{{"ids", {"r1", "r2"}}};
    server_.behave({{"pages", {{"", {{"records", {r1}}, {"nextSince", ""}, {"more", true}}}}},
                    {"idsAnswer", ids}});
    auto replayed = run();
    ASSERT_TRUE(replayed) << replayed.error();
    EXPECT_EQ(replayed->pulled, 10u);
    EXPECT_EQ(setting(kPullSinceKey), "<none>");
    EXPECT_EQ(number("SELECT count(*) FROM org_memory"), 1);
    // A cursor that steps back: followed, the records stay one each.
    server_.behave({{"pages",
                     {{"", {{"records", {r1}}, {"nextSince", "b"}, {"more", true}}},
                      {"b", {{"records", {r2}}, {"nextSince", "a"}, {"more", true}}},
                      {"a", {{"records", {r1}}, {"nextSince", "b"}, {"more", true}}}}},
                    {"idsAnswer", ids}});
    auto backward = run();
    ASSERT_TRUE(backward);
    EXPECT_EQ(backward->pulled, 10u);
    EXPECT_EQ(number("SELECT count(*) FROM org_memory"), 2);
}

TEST_F(SyncCycle, ReconciliationHourlyAndOnALowerHead) {
    const Json r1{{"id", "r1"}, {"kind", "memory"}, {"title", "One"}, {"visibility", "org"}};
    const Json r2{{"id", "r2"}, {"kind", "memory"}, {"title", "Two"}, {"visibility", "org"}};
    server_.behave({{"records", {r1, r2}}});
    ASSERT_TRUE(run());
    EXPECT_EQ(setting(kHeadKey), "h2|2|0");
    server_.behave({{"records", {r1}}, {"count", 2}});
    now_ += 3'599'999;
    auto early = run();
    ASSERT_TRUE(early);
    EXPECT_EQ(early->removed, 0u);
    EXPECT_EQ(number("SELECT count(*) FROM org_memory"), 2);
    // A head with fewer records than the one kept makes the same cycle reconcile.
    auto lower = run(RunOptions{.head = Head{"h1", 1, std::nullopt}});
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->removed, 1u);
    EXPECT_EQ(setting(kHeadKey), "h1|1|0");
    EXPECT_EQ(number("SELECT count(*) FROM org_memory"), 1);
    // And an hour after that one, again.
    server_.behave({{"records", Json::array()}});
    now_ += 3'600'000;
    auto hourly = run();
    ASSERT_TRUE(hourly);
    EXPECT_EQ(hourly->removed, 1u);
    // The clock set back a day, behind the last reconciliation: it comes at once.
    now_ -= 86'400'000;
    ASSERT_TRUE(run());
    EXPECT_EQ(setting(kReconciledAtKey), std::to_string(now_));
}

TEST_F(SyncCycle, AnEmptyObjectForTheIdsPrunesNothing) {
    server_.behave(
        {{"records",
          Json::array(
              {{{"id", "r1"}, {"kind", "memory"}, {"title", "One"}, {"visibility", "org"}}})},
         {"idsAnswer", Json::object()}});
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("missing field `ids`"), std::string::npos) << failed.error();
    EXPECT_EQ(number("SELECT count(*) FROM org_memory"), 1);
}

TEST_F(SyncCycle, TheTakenBackItemIsDeletedAtTheServer) {
    const int64_t a = work_memory("Atlas launch plan");
    ASSERT_TRUE(run());
    exec("INSERT INTO settings(key, value) VALUES ('sync_excluded', '[\"memory:" +
         std::to_string(a) + "\"]') ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    ASSERT_TRUE(run());
    const Json body = server_.last_body_of("/api/sync/push");
    EXPECT_EQ(body["deletions"], Json::array({{{"kind", "memory"}, {"itemId", a}}}));
    EXPECT_EQ(live_ledger(), 0);
    EXPECT_EQ(number("SELECT count(*) FROM sync_log"), 1) << "the ledger keeps the row, marked";
    EXPECT_EQ(number("SELECT count(*) FROM sync_state WHERE deleted_at IS NOT NULL"), 1);
    EXPECT_EQ(outbox(), 0);
}

TEST_F(SyncCycle, TheLinesOfARebuildWithNothingToSend) {
    struct Case {
        std::function<void(SyncCycle&)> arrange;
        std::string line;
    };
    const Case cases[] = {
        {[](SyncCycle&) {}, "sync: push 0, no memories to send"},
        {[](SyncCycle& t) {
             auto s = base::lock(t.state().settings);
             s->shareMemories = s->shareFacts = s->shareTasks = s->shareNames = s->shareMeetings =
                 false;
         },
         "sync: push 0, sharing is off"},
        {[](SyncCycle& t) {
             t.work_memory("Atlas launch plan");
             base::lock(t.state().settings)->syncNotBefore = 99'000'000'000;
         },
         "sync: push 0, 1 work memories are from before the join and stay on this computer"},
        {[](SyncCycle& t) {
             t.exec(
                 "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) "
                 "VALUES ('Mail', 'x', 1, 2, 'personal')");
             t.exec(
                 "INSERT INTO memories(activity_id, created_at, kind, title, summary, keep, "
                 "confidence, model) "
                 "VALUES (last_insert_rowid(), 1, 'email', 'Mine', '', 1, 0.9, 'm')");
         },
         "sync: push 0, no kept work memory is eligible, 1 personal, 0 not kept, 0 private"},
    };
    for (const Case& c : cases) {
        exec(
            "DELETE FROM memories; DELETE FROM activities; DELETE FROM sync_state; DELETE FROM "
            "sync_log");
        *base::lock(state().settings) = [] {
            store::Settings s = store::Settings::defaults();
            s.orgConsentAt = 1;
            return s;
        }();
        base::lock(last_logged_line())->clear();
        c.arrange(*this);
        testing::LogCapture log;
        ASSERT_TRUE(run());
        EXPECT_EQ(log.matching(c.line).size(), 1u) << c.line;
    }
}

TEST_F(SyncCycle, AServerKilledAfterAPushAndStartedAgainLosesNothing) {
    for (int i = 0; i < 50; ++i) work_memory(distinct_words(i));
    ASSERT_TRUE(run());
    EXPECT_EQ(outbox(), 10);
    server_.kill();
    now_ += 1000;
    ASSERT_FALSE(run());
    EXPECT_EQ(outbox(), 10);
    server_.restart();
    now_ += 20'000;
    ASSERT_TRUE(run());
    EXPECT_EQ(outbox(), 0);
    const Json counts = server_.push_counts();
    EXPECT_EQ(counts.size(), 50u);
    for (const auto& [key, n] : counts.items()) EXPECT_EQ(n, 1) << key;
    EXPECT_EQ(live_ledger(), 50);
}

TEST_F(SyncCycle, APushAppliedWhoseAnswerIsLostIsSentAgainAndKeptOnce) {
    for (int i = 0; i < 3; ++i) work_memory(distinct_words(i));
    server_.behave({{"applyThenDrop", true}});
    ASSERT_FALSE(run());
    EXPECT_EQ(outbox(), 3);
    EXPECT_EQ(live_ledger(), 0);
    server_.behave({});
    ASSERT_TRUE(run(RunOptions{.force = true}));
    EXPECT_EQ(outbox(), 0);
    const Json counts = server_.push_counts();
    for (const auto& [key, n] : counts.items()) EXPECT_EQ(n, 2) << key << ": sent again";
    EXPECT_EQ(number("SELECT count(*) FROM org_memory"), 3) << "the server holds each once";
    EXPECT_EQ(live_ledger(), 3);
}

TEST_F(SyncCycle, TheServersPolicyNewEqualOlderOrTampered) {
    static const testing::MinisignKey key;
    sync::membership::forget_cache();
    join("acme", key.pub());
    auto code = [&](int64_t issued, const std::string& body) {
        const std::string text =
            "kovalune-policy1|acme|" + std::to_string(issued) + "|" + base::base64_encode(body);
        return text + "::" + key.sign(text);
    };
    auto held = [&] { return base::lock(state().settings)->capturePolicy; };
    auto saved = [&] { return store().load_settings().capturePolicy; };

    server_.behave({{"policyCode", code(100, R"({"note":"Be kind"})")}});
    ASSERT_TRUE(run());
    ASSERT_TRUE(held());
    EXPECT_EQ(held()->issuedAt, 100);
    EXPECT_EQ(held()->note, "Be kind");
    EXPECT_EQ(saved(), held()) << "saved with the Settings";

    // The same policy again changes nothing; an older or a tampered one is refused, the held one
    // kept.
    testing::LogCapture log;
    ASSERT_TRUE(run());
    EXPECT_TRUE(log.matching("policy").empty());
    server_.behave({{"policyCode", code(50, R"({"note":"Older"})")}});
    ASSERT_TRUE(run());
    EXPECT_EQ(
        log.matching(
               "sync: the server's policy was refused: This policy is older than the one in place.")
            .size(),
        1u);
    std::string tampered = code(200, R"({"note":"New"})");
    tampered.replace(tampered.find("|200|"), 5, "|201|");
    server_.behave({{"policyCode", tampered}});
    ASSERT_TRUE(run());
    EXPECT_EQ(
        log.matching("sync: the server's policy was refused: This policy was not signed by Acme.")
            .size(),
        1u);
    EXPECT_EQ(held()->issuedAt, 100);
    EXPECT_EQ(saved()->note, "Be kind");
}

}  // namespace
}  // namespace kv::sync
