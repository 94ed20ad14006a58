// The sync commands through the dispatcher, as the front end calls them, with the seat at the
// stand-in organisation server, the ledger and the organisation's records in a real store.
#include "commands/sync_commands.h"

#include <gtest/gtest.h>

#include "bridge/command_caller.h"
#include "sync/membership.h"
#include "sync/org_standin.h"
#include "sync/seat_code.h"
#include "sync/sync_request.h"
#include "sync/sync_runner.h"
#include "sync/sync_status.h"
#include "vault/vault.h"

namespace kv::commands {
namespace {

using Json = nlohmann::json;
using testing::CommandCaller;

class SyncCommands : public ::testing::Test {
  protected:
    SyncCommands() {
        reset();
        store::Settings settings = store::Settings::defaults();
        settings.orgConsentAt = 1;
        state_ = &program_.manage_state(settings);
    }
    ~SyncCommands() override { reset(); }
    static void reset() {
        sync::membership::forget_cache();
        *base::lock(sync::current_status()) = sync::SyncStatus{};
        *base::lock(sync::sync_requested_at()) = std::nullopt;
    }
    void join() {
        const store::OrgSeat seat{.orgId = "acme",
                                  .orgName = "Acme",
                                  .serverUrl = server_.url(),
                                  .seatEmail = "ann@acme.example",
                                  .activatedAt = 0,
                                  .orgPub = ""};
        ASSERT_TRUE(sync::membership::store_membership(program_.memory_keyring(),
                                                       sync::seat_code_for(seat, "s"), true, 1));
    }
    Json ok_json(const std::string& answer) {
        EXPECT_TRUE(answer.starts_with("ok: ")) << answer;
        return answer.starts_with("ok: ") ? Json::parse(answer.substr(4)) : Json();
    }
    void exec(const std::string& sql) { ASSERT_TRUE(base::lock(state_->store)->db().exec(sql)); }

    testing::OrgServer server_;
    CommandCaller program_;
    state::AppState* state_ = nullptr;
};

TEST_F(SyncCommands, StatusWithoutAndWithASeatAndASyncOnRequest) {
    // A computer that left shows no seat, whatever the status held.
    base::lock(sync::current_status())->seated = true;
    Json status = ok_json(program_.call("sync_status"));
    EXPECT_EQ(status["seated"], false);
    EXPECT_EQ(status["serverUrl"], "");
    EXPECT_EQ(program_.call("sync_now"), "error: " + std::string(sync::kNoSeat));

    join();
    exec(
        "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) VALUES "
        "('Editor', 'w', 1000, 2000, 'work');"
        "INSERT INTO memories(activity_id, created_at, kind, title, summary, keep, confidence, "
        "model) "
        "VALUES (last_insert_rowid(), 1, 'document', 'Atlas launch plan', 'March', 1, 0.9, 'm')");
    status = ok_json(program_.call("sync_now", Json::object(), std::chrono::seconds(20)));
    EXPECT_EQ(status["seated"], true);
    EXPECT_EQ(status["phase"], "ok");
    EXPECT_EQ(status["orgItems"], 1);
    status = ok_json(program_.call("sync_status"));
    EXPECT_EQ(status["serverUrl"], server_.url());
    EXPECT_EQ(status["queued"], 0);
    EXPECT_EQ(status["nextRetryAt"], nullptr);

    Json summary = ok_json(program_.call("sync_summary"));
    EXPECT_EQ(summary["live"], 1);
    EXPECT_EQ(summary["byKind"], Json::parse(R"([["memory",1]])"));
    Json ledger = ok_json(program_.call("sync_ledger", {{"before", nullptr}, {"limit", nullptr}}));
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0]["title"], "Atlas launch plan");
    EXPECT_EQ(ok_json(program_.call("sync_ledger", {{"limit", 0}})), Json::array());
    EXPECT_TRUE(program_.call("sync_ledger", {{"limit", -1}}).starts_with("error: "));

    Json listed = ok_json(program_.call("list_org_memory", {{"kind", ""}, {"query", "  "}}));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["title"], "Atlas launch plan");
    EXPECT_EQ(ok_json(program_.call("list_org_memory", {{"query", "atlas"}, {"kind", "task"}})),
              Json::array());
}

TEST_F(SyncCommands, SharingChangesBringTheSyncForward) {
    EXPECT_EQ(program_.call("set_memory_visibility", {{"id", 1}, {"visibility", "Team"}}),
              "error: " + std::string(kBadVisibility));
    EXPECT_EQ(*base::lock(sync::sync_requested_at()), std::nullopt);
    exec(
        "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) VALUES ('E', "
        "'w', 1, 2, 'work');"
        "INSERT INTO memories(activity_id, created_at, kind, title, summary, keep, confidence, "
        "model) "
        "VALUES (last_insert_rowid(), 1, 'document', 'T', 'S', 1, 0.9, 'm')");
    EXPECT_EQ(program_.call("set_memory_visibility", {{"id", 1}, {"visibility", " team "}}),
              "ok: null");
    EXPECT_EQ(base::lock(state_->store)->db().query_text("SELECT visibility FROM memories").value(),
              "team");
    EXPECT_TRUE(base::lock(sync::sync_requested_at())->has_value());

    EXPECT_EQ(
        program_.call("set_item_shared", {{"kind", "memory"}, {"itemId", 1}, {"shared", false}}),
        "ok: null");
    EXPECT_EQ(base::lock(state_->store)->setting("sync_excluded").value(), R"(["memory:1"])");
    EXPECT_EQ(
        program_.call("set_item_shared", {{"kind", "memory"}, {"itemId", 1}, {"shared", true}}),
        "ok: null");
    EXPECT_EQ(base::lock(state_->store)->setting("sync_excluded").value(), "[]");
    // A list that cannot be read is not written over as if it were empty.
    ASSERT_TRUE(base::lock(state_->store)->set_setting("sync_excluded", "not json"));
    EXPECT_TRUE(
        program_.call("set_item_shared", {{"kind", "memory"}, {"itemId", 2}, {"shared", false}})
            .starts_with("error: "));
    EXPECT_EQ(base::lock(state_->store)->setting("sync_excluded").value(), "not json");
}

TEST_F(SyncCommands, ActionsAndExtras) {
    EXPECT_EQ(program_.call("org_extras"), "ok: null");
    EXPECT_EQ(program_.call("org_action", {{"body", {{"action", "ack"}}}}),
              "error: " + std::string(sync::kNoSeat));
    join();
    server_.behave({{"extras", {{"announcements", Json::array({{{"id", "a1"}}})}}}});
    EXPECT_EQ(program_.call("org_action", {{"body", {{"action", "ack"}, {"id", "a1"}}}}),
              R"(ok: {"ok":true})");
    EXPECT_EQ(server_.requests().back()["method"], "GET") << "the extras fetched again";
    EXPECT_EQ(ok_json(program_.call("org_extras")),
              Json::parse(R"({"announcements":[{"id":"a1"}]})"));
    EXPECT_EQ(program_.call("org_action", {{"body", nullptr}}), R"(ok: {"ok":true})");
    base::lock(state_->settings)->reportSeen = false;
    const size_t before = server_.requests().size();
    EXPECT_EQ(
        program_.call("org_action", {{"body", {{"action", "seen"}, {"announcementIds", {"a1"}}}}}),
        R"(ok: {"ok":true,"withheld":true})");
    EXPECT_EQ(server_.requests().size(), before);
}

}  // namespace
}  // namespace kv::commands
