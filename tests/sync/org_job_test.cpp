// The memory engine's organisation job on a clock the test moves: when it syncs, when it only
// shows a waiting outbox, how often it asks for the server's head, and that it never spins.
#include "engine/org_job.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "sync/sync_fixture.h"
#include "vault/vault.h"

namespace kv::engine {
namespace {

using Json = nlohmann::json;

class OrgJob : public testing::SeatedComputer {
  protected:
    void SetUp() override {
        SeatedComputer::SetUp();
        reset_org_job();
    }
    void TearDown() override {
        reset_org_job();
        SeatedComputer::TearDown();
    }
    void tick() { org_sync_tick(state(), keyring_, org_, now_); }
    size_t syncs() { return server_.count("/api/sync/policy"); }
    size_t heads() { return server_.count("/api/sync/head"); }
};

TEST_F(OrgJob, SyncsFirstThenEveryFifteenMinutesOrWhenAsked) {
    tick();
    EXPECT_EQ(syncs(), 1u) << "never synced";
    EXPECT_EQ(status().lastAttemptAt, now_);
    const int64_t first = now_;
    // Within the minute the head is not asked again; the outbox is empty.
    now_ = first + 30'000;
    tick();
    EXPECT_EQ(syncs(), 1u);
    // 899,999 ms after the attempt: no sync (the head is unchanged)...
    now_ = first + 899'999;
    tick();
    EXPECT_EQ(syncs(), 1u);
    // ...900,000: a sync.
    now_ = first + 900'000;
    tick();
    EXPECT_EQ(syncs(), 2u);
    // A requested time is waited for, then synced.
    (void)sync::request_sync_soon(now_);
    now_ += 19'999;
    tick();
    EXPECT_EQ(syncs(), 2u);
    now_ += 1;
    tick();
    EXPECT_EQ(syncs(), 3u);
}

// The last attempt ahead of the clock (it was set back, or the attempt was made while it ran
// ahead): the fifteen minutes have passed, not two days and fifteen minutes.
TEST_F(OrgJob, AClockSetBackMakesTheSyncDueAtOnce) {
    tick();
    ASSERT_EQ(syncs(), 1u);
    const int64_t first = now_;
    now_ = first - 2 * 86'400'000;
    tick();
    EXPECT_EQ(syncs(), 2u);
    EXPECT_EQ(status().lastAttemptAt, now_);
    // From the new attempt on the spacing holds again.
    now_ += 60'000;
    tick();
    EXPECT_EQ(syncs(), 2u);
}

TEST_F(OrgJob, TheHeadOnceAMinuteAndAChangedHeadSyncs) {
    tick();
    const size_t after_first = heads();  // the cycle asks it at its end
    for (int i = 1; i <= 20; ++i) {
        now_ += 5'000;
        tick();
    }
    EXPECT_EQ(heads() - after_first, 2u) << "100 s: at 5 s (none asked yet) and at 65 s";
    EXPECT_EQ(syncs(), 1u) << "the same head starts nothing";
    server_.behave({{"head", "moved"}});
    now_ += 60'000;
    tick();
    EXPECT_EQ(syncs(), 2u);
    EXPECT_EQ(setting(sync::kHeadKey), "moved|0|0");
}

TEST_F(OrgJob, AWaitingOutboxIsShownAndLoggedOnce) {
    work_memory("Atlas launch plan");
    server_.kill();
    tick();  // fails offline, the entry backs off 20 s
    EXPECT_EQ(status().phase, "offline");
    testing::LogCapture log;
    for (int i = 0; i < 10; ++i) {
        now_ += 1'000;
        tick();
    }
    EXPECT_EQ(log.matching("sync: push 0, 1 queued, waiting out a retry").size(), 1u);
    const sync::SyncStatus s = status();
    EXPECT_EQ(s.phase, "offline") << "the reason of the wait stays";
    EXPECT_EQ(s.queued, 1u);
    EXPECT_EQ(s.pending, 1u);
    EXPECT_EQ(s.nextRetryAt, number("SELECT next_at FROM sync_outbox"));
}

TEST_F(OrgJob, NoSeatCodeFailsOnceAMinuteAndLogsOnce) {
    (void)sync::membership::current(keyring_);
    ASSERT_TRUE(vault::set(keyring_, vault::kOrgEntry, " "));
    testing::LogCapture log;
    for (int i = 0; i < 300; ++i) {  // two minutes of passes
        now_ += 400;
        tick();
    }
    EXPECT_EQ(log.matching("sync: cycle failed: " + std::string(sync::kSeatUnreadable)).size(), 1u);
    EXPECT_EQ(status().lastAttemptAt, std::nullopt);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(OrgJob, NoSpinOverAThousandPasses) {
    for (int i = 0; i < 5; ++i) work_memory(distinct_words(i));
    server_.behave({{"omit", {{{"kind", "memory"}, {"itemId", 1}}}}});
    for (int i = 0; i < 1000; ++i) {
        now_ += 400;
        tick();
    }
    // 400 s: the first sync, the omitted entry's backed-off retries (20, 40, 80, 160 s), head
    // checks once a minute.
    EXPECT_LE(server_.count("/api/sync/push"), 6u);
    EXPECT_LE(server_.requests().size(), 60u);
}

TEST_F(OrgJob, ACommandsSyncUnderWayLeavesOnlyTheCheckpoint) {
    base::lock(sync::current_status())->syncing = true;
    tick();
    EXPECT_TRUE(server_.requests().empty());
    base::lock(sync::current_status())->syncing = false;
}

TEST_F(OrgJob, WithoutAMembershipNothingHappens) {
    sync::membership::forget_membership(keyring_);
    tick();
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(status(), sync::SyncStatus{});
}

}  // namespace
}  // namespace kv::engine
