// The runner around a cycle: the membership and seat checks, the status it leaves, leaving the
// organisation when the server refuses the seat, and one runner at a time.
#include "sync/sync_runner.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/log_capture.h"
#include "sync/sync_fixture.h"
#include "vault/vault.h"

namespace kv::sync {
namespace {

using Json = nlohmann::json;
using testing::SeatedComputer;

using SyncRunner = SeatedComputer;

TEST(SyncTexts, ClassesAndWords) {
    struct Case {
        std::string error, error_class;
        bool refusal;
    };
    const Case cases[] = {
        {"the organisation's server answered 401: no", "auth", false},
        {"Token Expired", "auth", false},
        {"the organisation's server answered 403: session has expired", "auth", false},
        {"the organisation's server answered 403: seat revoked, expired", "error", true},
        {"the organisation's server answered 403: this seat was not issued here", "error", true},
        {"the organisation's server answered 403: not an active member", "error", true},
        {"the organisation's server answered 403: seat does not match", "error", true},
        {"the organisation's server answered 403: Revoked", "error", false},
        {"could not reach the organisation's server: Connection Refused", "offline", false},
        {"request TIMED OUT", "offline", false},
        {"the organisation's server answered 503: busy", "server", false},
        {"THE ORGANISATION'S SERVER ANSWERED 503", "error", false},
        {"the organisation's server answered 429: slow down", "server", false},
        {"something else", "error", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_error(c.error), c.error_class) << c.error;
        EXPECT_EQ(is_seat_refusal(c.error), c.refusal) << c.error;
    }
    const std::string long_text(500, 'x');
    EXPECT_EQ(error_text("error", long_text), std::string(160, 'x'));
    EXPECT_EQ(error_text("server", long_text),
              std::string(kServerTextLead) + std::string(160, 'x'));
    EXPECT_EQ(error_text("offline", "x"), kOfflineText);
    EXPECT_EQ(error_text("auth", "x"), kAuthText);
    EXPECT_EQ(error_text("error", std::string(200, 'e') + "\u00e9"), std::string(160, 'e'));
    EXPECT_EQ(error_text("error", std::string(159, 'e') + "\u00e9\u00e9"),
              std::string(159, 'e') + "\u00e9")
        << "characters, not bytes";
}

TEST(SyncTexts, TheStatusAsTheFrontEndReadsItAndLinesOnce) {
    SyncStatus s;
    s.lastAttemptAt = 5;
    s.phase = "ok";
    std::string text;
    json::Writer w(text);
    write_json(w, s);
    EXPECT_EQ(
        text,
        R"({"seated":false,"syncing":false,"lastAttemptAt":5,"lastSuccessAt":null,"lastError":null,)"
        R"("pending":0,"serverUrl":"","orgItems":0,"lastPullAt":null,"queued":0,"nextRetryAt":null,)"
        R"("authExpired":false,"phase":"ok"})");
    base::lock(last_logged_line())->clear();
    testing::LogCapture log;
    log_changed("sync: a line");
    log_changed("sync: a line");
    log_changed("sync: another");
    log_changed("sync: a line");
    EXPECT_EQ(log.matching("sync: a line").size(), 2u);
    EXPECT_EQ(log.matching("sync: another").size(), 1u);
}

TEST_F(SyncRunner, WithoutAMembershipOrASeatCodeNothingRuns) {
    sync::membership::forget_membership(keyring_);
    base::lock(current_status())->phase = "ok";
    base::lock(current_status())->seated = true;
    auto none = run();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), kNoSeat);
    EXPECT_FALSE(status().seated);
    EXPECT_EQ(status().serverUrl, "");
    EXPECT_EQ(status().phase, "ok");
    EXPECT_EQ(status().lastAttemptAt, std::nullopt);
    EXPECT_TRUE(server_.requests().empty());

    join();
    (void)sync::membership::current(keyring_);  // cached
    ASSERT_TRUE(vault::set(keyring_, vault::kOrgEntry, "   "));
    auto blank = run();
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), kSeatUnreadable);
    EXPECT_FALSE(status().syncing);
    EXPECT_EQ(status().lastAttemptAt, std::nullopt);
}

TEST_F(SyncRunner, ARequestedSyncIsClearedWhenARunnerStarts) {
    (void)request_sync_soon(now_);
    ASSERT_TRUE(run());
    EXPECT_EQ(*base::lock(sync_requested_at()), std::nullopt);
}

TEST_F(SyncRunner, ARefusedSeatLeavesTheOrganisationAndKeepsTheLedger) {
    work_memory("Atlas launch plan");
    ASSERT_TRUE(run());
    now_ += 1000;
    work_memory("Budget review");
    exec(
        "INSERT INTO settings(key, value) VALUES ('org_extras', '{\"announcements\":[]}') "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    // The refusal comes as the push's failure; its text is read before it is worded.
    server_.behave(
        {{"answers",
          {{"/api/sync/push", {{"status", 403}, {"body", "This seat was revoked..."}}}}}});
    testing::LogCapture log;
    auto refused = run();
    ASSERT_FALSE(refused);
    EXPECT_EQ(log.matching("sync: the organisation refused this seat; leaving:").size(), 1u);
    EXPECT_EQ(sync::membership::current(keyring_), std::nullopt);
    EXPECT_EQ(vault::get(keyring_, vault::kOrgEntry), std::nullopt);
    for (const char* table : {"org_memory", "sync_state", "sync_outbox"})
        EXPECT_EQ(number(std::string("SELECT count(*) FROM ") + table), 0) << table;
    EXPECT_EQ(number("SELECT count(*) FROM sync_log"), 1) << "the ledger stays";
    for (std::string_view key : {kPullSinceKey, kExtrasKey, kHeadKey})
        EXPECT_EQ(setting(key), "") << key << ": a later join starts from the beginning";
    const SyncStatus s = status();
    EXPECT_EQ(s.phase, "error");
    EXPECT_FALSE(s.authExpired);
    EXPECT_FALSE(s.seated);
    ASSERT_TRUE(s.lastError);
    EXPECT_EQ(*s.lastError,
              "the organisation's server answered 403: This seat was revoked. This computer has "
              "left the organisation.");
}

TEST_F(SyncRunner, ARefusalOfTheWholeSyncAlsoLeaves) {
    server_.behave(
        {{"checkBearer", true},
         {"answers", {{"/api/sync/pull", {{"status", 403}, {"body", "seat revoked"}}}}}});
    ASSERT_FALSE(run());
    EXPECT_EQ(status().lastError,
              "the organisation's server answered 403: seat revoked" + std::string(kLeftOrg));
    EXPECT_EQ(sync::membership::current(keyring_), std::nullopt);
}

TEST_F(SyncRunner, OneRunnerAtATime) {
    server_.behave(
        {{"answers",
          {{"/api/sync/policy", {{"status", 404}, {"delayMs", 1500}, {"body", "{}"}}}}}});
    auto first = std::async(std::launch::async, [&] { return run(); });
    testing::eventually([&] { return status().syncing; }, std::chrono::seconds(5));
    // The engine's job does not wait; a command waits for the first to end, then runs.
    auto engine = run(RunOptions{.force = false, .wait = std::chrono::milliseconds(0)});
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error(), kSyncBusy);
    auto command = run(RunOptions{.force = true, .wait = std::chrono::seconds(10)});
    EXPECT_TRUE(command) << command.error();
    EXPECT_TRUE(first.get());
    EXPECT_EQ(server_.count("/api/sync/policy"), 2u) << "one after the other";
}

}  // namespace
}  // namespace kv::sync
