// The program killed (SIGKILL) in the middle of a sync and started again: a second process
// runs the sync over the same encrypted store, with the key and the seat in the desktop
// keyring, against the stand-in server; nothing is lost and nothing is kept twice.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/keyring.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/child.h"
#include "support/temp_dir.h"
#include "sync/membership.h"
#include "sync/org_standin.h"
#include "sync/seat_code.h"
#include "sync/sync_fixture.h"

namespace kv::sync {
namespace {

using Json = nlohmann::json;

TEST(KeyringSyncFaults, KilledMidCycleAndStartedAgainLosesNothing) {
    testing::OrgServer server(Json{{"pushDelayMs", 300}});
    testing::TempDir dir;
    platform::Keyring& keyring = platform::system_keyring();
    const store::OrgSeat seat{.orgId = "acme",
                              .orgName = "Acme",
                              .serverUrl = server.url(),
                              .seatEmail = "ann@acme.example",
                              .activatedAt = 0,
                              .orgPub = ""};
    membership::forget_cache();
    ASSERT_TRUE(membership::store_membership(keyring, seat_code_for(seat, "s"), true, 1));
    {
        auto store = store::Store::open(dir.path(), keyring);
        ASSERT_TRUE(store) << store.error();
        store::Settings settings = store::Settings::defaults();
        settings.orgConsentAt = 1;
        ASSERT_TRUE(store->save_settings(settings));
        for (int i = 1; i <= 100; ++i) {
            const std::string n = std::to_string(i);
            ASSERT_TRUE(store->db().exec(
                "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) "
                "VALUES ('Editor', 'w" +
                n + "', " + n + "000, " + n +
                "500, 'work');"
                "INSERT INTO memories(activity_id, created_at, kind, title, summary, keep, "
                "confidence, model, group_key)"
                " VALUES (last_insert_rowid(), " +
                n + ", 'document', '" + testing::SeatedComputer::distinct_words(i) +
                "', '', 1, 0.9,"
                " 'm', 'g" +
                n + "')"));
        }
    }
    const std::string probe = (testing::OrgServer::program_dir() / "kv_sync_probe").string();
    {
        testing::Child first({probe, dir.path().string(), "20"}, {}, dir.path());
        ASSERT_TRUE(testing::eventually([&] { return server.count("/api/sync/push") >= 2; },
                                        std::chrono::seconds(30)));
        first.signal(SIGKILL);
        (void)first.wait(std::chrono::seconds(10));
    }
    server.behave({});
    testing::Child second({probe, dir.path().string(), "20"}, {}, dir.path());
    ASSERT_EQ(second.wait(std::chrono::seconds(60)), std::optional<int>(0)) << second.output();
    EXPECT_NE(second.output().find("cycle ok"), std::string::npos) << second.output();

    const Json counts = server.push_counts();
    EXPECT_EQ(counts.size(), 100u) << "every memory reached the server";
    auto store = store::Store::open(dir.path(), keyring);
    ASSERT_TRUE(store);
    auto number = [&](const std::string& sql) {
        return store->db().query_int64(sql).value().value_or(-1);
    };
    EXPECT_EQ(number("SELECT count(*) FROM sync_log WHERE deleted_at IS NULL"), 100);
    EXPECT_EQ(number("SELECT count(*) FROM (SELECT 1 FROM sync_log WHERE deleted_at IS NULL GROUP "
                     "BY kind, item_id"
                     " HAVING count(*) > 1)"),
              0)
        << "live once in the ledger";
    EXPECT_EQ(number("SELECT count(*) FROM sync_outbox"), 0);
    membership::forget_membership(keyring);
    membership::forget_cache();
}

}  // namespace
}  // namespace kv::sync
