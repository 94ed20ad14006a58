// The membership commands through the dispatcher, as the front end calls them: joins against
// the stand-in organisation server on 127.0.0.1, the membership in the program's (in-memory)
// keyring, the Settings and the organisation tables in a real encrypted store, and the events.
#include "commands/org_commands.h"

#include <gtest/gtest.h>

#include "app/accessibility_startup.h"
#include "base/base64.h"
#include "bridge/command_caller.h"
#include "capture/accessibility_on.h"
#include "platform/accessibility_switch.h"
#include "state/shell_services.h"
#include "support/log_capture.h"
#include "sync/membership.h"
#include "sync/minisign_key.h"
#include "sync/org_standin.h"
#include "sync/pending_joins.h"
#include "sync/sync_request.h"
#include "sync/sync_status.h"
#include "vault/vault.h"

namespace kv::commands {
namespace {

using Json = nlohmann::json;
using testing::CommandCaller;
using testing::OrgServer;

const testing::MinisignKey& acme_key() {
    static const testing::MinisignKey key;
    return key;
}

class OrgCommands : public ::testing::Test {
  protected:
    OrgCommands()
        : server_(Json{{"orgs",
                        {{{"id", "acme"}, {"name", "Acme"}, {"pub", acme_key().pub()}},
                         {{"id", "globex"}, {"name", "Globex"}, {"pub", "RWQglobex"}}}},
                       {"tokens", {{"acme-token", "acme"}, {"globex-token", "globex"}}}}) {
        sync::membership::forget_cache();
        sync::membership::forget_pending_joins();
    }
    ~OrgCommands() override {
        sync::membership::forget_cache();
        sync::membership::forget_pending_joins();
    }

    Json ok_json(const std::string& answer) {
        EXPECT_TRUE(answer.starts_with("ok: ")) << answer;
        return answer.starts_with("ok: ") ? Json::parse(answer.substr(4)) : Json();
    }
    // A pending join of the organisation, by invitation.
    std::string preview_id(const std::string& token) {
        return ok_json(program_.call("join_with_token",
                                     {{"server", server_.url()}, {"token", token}}))["pendingId"];
    }
    std::string confirm(const std::string& pending, bool replace = false,
                        const std::string& name = "Ann") {
        return program_.call("confirm_join", {{"pendingId", pending},
                                              {"displayName", name},
                                              {"sharePast", false},
                                              {"replace", replace},
                                              {"workApps", Json::array()},
                                              {"workUrls", Json::array()}});
    }
    int64_t count(const std::string& table) {
        auto store = base::lock(state_.store);
        auto select = store->db().prepare("SELECT count(*) FROM " + table);
        EXPECT_TRUE(select && select->step().value_or(false));
        return select ? select->int64(0) : -1;
    }
    void fill_org_tables() {
        auto store = base::lock(state_.store);
        ASSERT_TRUE(store->db().exec(
            "INSERT INTO sync_state VALUES ('memory', 1, 'h', 1, NULL);"
            "INSERT INTO sync_outbox(kind, item_id, op, hash, next_at, body, enqueued_at)"
            "  VALUES ('memory', 1, 'upsert', 'h', 0, '{}', 0);"
            "INSERT INTO sync_log(kind, item_id, title, visibility, org_id, server_url, synced_at)"
            "  VALUES ('memory', 1, 't', 'team', 'acme', 'u', 1);"
            "INSERT INTO org_memory(id, org_id, kind, title, visibility, created_at, updated_at, "
            "fetched_at)"
            "  VALUES ('r1', 'acme', 'memory', 't', 'team', 1, 1, 1);"));
        ASSERT_TRUE(store->set_setting("org_pull_since", "cursor-9"));
    }
    std::optional<std::string> setting(const std::string& key) {
        return base::lock(state_.store)->setting(key).value_or(std::nullopt);
    }
    std::string policy_code(const std::string& body, int64_t issued) {
        const std::string text =
            "kovalune-policy1|acme|" + std::to_string(issued) + "|" + base::base64_encode(body);
        return text + "::" + acme_key().sign(text);
    }

    OrgServer server_;
    CommandCaller program_;
    state::AppState& state_ = program_.manage_state();
};

TEST_F(OrgCommands, JoiningByEmailThroughThePreviewToTheMembership) {
    testing::LogCapture log;
    EXPECT_EQ(program_.call("join_start",
                            {{"server", server_.url() + "/"}, {"email", "ann@acme.example"}}),
              "ok: null");
    EXPECT_EQ(program_.call("join_start", {{"server", ""}, {"email", "a"}}),
              "error: Enter your organisation's server address.");

    // Two organisations for this address: the user chooses, then the preview.
    Json verify{{"server", server_.url()}, {"email", "ann@acme.example"}, {"code", "123456"}};
    EXPECT_EQ(program_.call("join_verify", verify),
              R"(ok: {"orgs":[{"id":"acme","name":"Acme"},{"id":"globex","name":"Globex"}]})");
    EXPECT_FALSE(server_.last_body().contains("orgId"));
    EXPECT_TRUE(server_.last_body()["deviceLabel"].is_string()) << "the computer's name";
    verify["orgId"] = nullptr;
    EXPECT_TRUE(program_.call("join_verify", verify).starts_with(R"(ok: {"orgs")"))
        << "null is no choice";
    verify["orgId"] = "acme";
    Json preview = ok_json(program_.call("join_verify", verify))["preview"];
    const std::string id = preview["pendingId"];
    EXPECT_EQ(preview, (Json{{"pendingId", id},
                             {"orgName", "Acme"},
                             {"orgId", "acme"},
                             {"seatEmail", "ann@acme.example"},
                             {"serverUrl", server_.url()},
                             {"currentOrg", nullptr},
                             {"replaces", false}}));
    EXPECT_EQ(program_.call("org_status"), "ok: null") << "a preview is no membership";

    // A blank name is refused and the same preview can be confirmed afterwards.
    EXPECT_EQ(confirm(id, false, "   "), "error: Enter the name your organisation should see.");
    EXPECT_TRUE(program_.emitted("settings-changed").empty());
    const std::string long_name(50, 'n');
    *base::lock(sync::sync_requested_at()) = std::nullopt;
    Json seat = ok_json(confirm(id, false, "  " + long_name + "  "));
    EXPECT_TRUE(base::lock(sync::sync_requested_at())->has_value())
        << "consent brings the sync forward";
    EXPECT_EQ(confirm(id), "error: That join expired. Ask for the link again.");
    const int64_t joined = seat["activatedAt"];
    EXPECT_GT(joined, 0);
    EXPECT_EQ(program_.call("org_status"),
              R"(ok: {"orgId":"acme","orgName":"Acme","serverUrl":")" + server_.url() +
                  R"(","seatEmail":"ann@acme.example","activatedAt":)" + std::to_string(joined) +
                  R"(,"orgPub":")" + acme_key().pub() + R"("})");
    EXPECT_EQ(program_.emitted("membership-changed").size(), 1u);
    EXPECT_EQ(program_.emitted("settings-changed").size(), 1u);
    {
        auto settings = base::lock(state_.settings);
        EXPECT_EQ(settings->displayName, std::string(40, 'n'));
        EXPECT_EQ(settings->orgConsentAt, settings->syncNotBefore) << "consent now; the past stays";
        EXPECT_GT(settings->orgConsentAt, 0);
        EXPECT_TRUE(settings->workScopeConfirmed);
    }
    EXPECT_EQ(base::lock(state_.store)->load_settings().displayName, std::string(40, 'n'))
        << "saved";

    // Nothing secret left the keyring for an answer, an event or the log.
    const std::string code = *vault::get(program_.memory_keyring(), vault::kOrgEntry);
    const std::string secret = code.substr(code.rfind('.') + 1);
    ASSERT_FALSE(secret.empty());
    for (const std::string& line : log.messages()) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find("123456"), std::string::npos) << line;
    }
    for (const auto& call : program_.host().calls_of("emit"))
        EXPECT_EQ(call.dump().find(secret), std::string::npos);
}

TEST_F(OrgCommands, AnotherOrganisationNeedsReplaceAndStartsAfresh) {
    ASSERT_TRUE(confirm(preview_id("acme-token")).starts_with("ok: "));
    fill_org_tables();
    ASSERT_TRUE(program_.call("apply_capture_policy", {{"code", policy_code("{}", 10)}})
                    .starts_with("ok: "));

    // The same organisation again clears nothing.
    ASSERT_TRUE(confirm(preview_id("acme-token")).starts_with("ok: "));
    EXPECT_EQ(count("sync_state"), 1);
    EXPECT_TRUE(base::lock(state_.settings)->capturePolicy.has_value());

    Json preview = ok_json(
        program_.call("join_with_token", {{"server", server_.url()}, {"token", "globex-token"}}));
    EXPECT_EQ(preview["currentOrg"], "Acme");
    EXPECT_EQ(preview["replaces"], true);
    const std::string id = preview["pendingId"];
    EXPECT_EQ(confirm(id),
              "error: This computer already holds a seat in another organisation. Confirm in the "
              "app before replacing it.");
    EXPECT_EQ(ok_json(program_.call("org_status"))["orgId"], "acme") << "unchanged";
    Json seat = ok_json(confirm(id, /*replace=*/true));
    EXPECT_EQ(seat["orgId"], "globex");
    EXPECT_EQ(count("sync_state"), 0);
    EXPECT_EQ(count("org_memory"), 0);
    EXPECT_EQ(count("sync_outbox"), 1) << "the outbox is kept";
    EXPECT_GE(count("sync_log"), 1) << "the ledger is kept";
    EXPECT_EQ(setting("org_pull_since"), "");
    EXPECT_EQ(setting("org_pull_reconciled_at"), "0");
    EXPECT_FALSE(base::lock(state_.settings)->capturePolicy.has_value())
        << "the old organisation's policy goes";
}

TEST_F(OrgCommands, LeavingForgetsTheMembershipAndWhatCameWithIt) {
    EXPECT_EQ(program_.call("leave_org"), "ok: null") << "without a membership too";
    ASSERT_TRUE(confirm(preview_id("acme-token")).starts_with("ok: "));
    fill_org_tables();
    ASSERT_TRUE(base::lock(state_.store)->set_setting("org_extras", R"({"announcements":[]})"));
    ASSERT_TRUE(base::lock(state_.store)->set_setting("org_head", "h|1|0"));
    base::lock(sync::current_status())->seated = true;
    ASSERT_TRUE(program_.call("apply_capture_policy", {{"code", policy_code("{}", 10)}})
                    .starts_with("ok: "));
    EXPECT_EQ(program_.call("leave_org"), "ok: null");
    EXPECT_EQ(*base::lock(sync::current_status()), sync::SyncStatus{})
        << "the sync's status starts again";
    EXPECT_EQ(setting("org_extras"), "");
    EXPECT_EQ(setting("org_head"), "");
    EXPECT_EQ(program_.call("org_status"), "ok: null");
    EXPECT_EQ(vault::get(program_.memory_keyring(), vault::kOrgEntry), std::nullopt);
    EXPECT_FALSE(base::lock(state_.settings)->capturePolicy.has_value());
    EXPECT_FALSE(base::lock(state_.store)->load_settings().capturePolicy.has_value());
    for (const char* table : {"sync_state", "sync_outbox", "org_memory"})
        EXPECT_EQ(count(table), 0) << table;
    EXPECT_EQ(count("sync_log"), 1);
    EXPECT_EQ(setting("org_pull_since"), "");
    EXPECT_EQ(setting("org_pull_reconciled_at"), "0");
}

TEST_F(OrgCommands, ConsentNeedsAMembershipAndKeepsTheNameWhenBlank) {
    const Json args{{"displayName", "Ann"},
                    {"workApps", {" Slack ", "slack", ""}},
                    {"workUrls", Json::array()}};
    EXPECT_EQ(program_.call("accept_org_consent", args),
              "error: This computer is not in an organisation.");
    ASSERT_TRUE(confirm(preview_id("acme-token"), false, "Ann").starts_with("ok: "));
    const int64_t consent = base::lock(state_.settings)->orgConsentAt;
    Json blank = args;
    blank["displayName"] = "  ";
    Json settings = ok_json(program_.call("accept_org_consent", blank));
    EXPECT_EQ(settings["displayName"], "Ann");
    EXPECT_EQ(settings["workApps"], (Json{"Slack"}));
    EXPECT_EQ(settings["orgConsentAt"], consent) << "an earlier consent stays";
    EXPECT_EQ(program_.emitted("settings-changed").size(), 2u);

    // Arguments: a list is required, null is refused.
    blank["workApps"] = nullptr;
    EXPECT_TRUE(
        program_.call("accept_org_consent", blank).starts_with("error: invalid args `workApps`"));
    EXPECT_EQ(program_.call("cancel_join", {{"pendingId", "join-never"}}), "ok: null");
}

// Consent given while the program runs does for capture what start-up does with consent given:
// the desktop's accessibility switch (a switch in memory here) is turned on, so that browsers
// started from now on expose their text.
TEST_F(OrgCommands, ConsentGivenWhileRunningTurnsTheAccessibilitySwitchOn) {
    struct Services {
        Services() { state::set_shell_services({}); }
        ~Services() { state::set_shell_services({}); }
    } services;
    platform::ScriptedSwitch accessibility;
    app::install_consent_accessibility(accessibility);

    ASSERT_TRUE(confirm(preview_id("acme-token"), false, "Ann").starts_with("ok: "));
    EXPECT_TRUE(accessibility.on) << "joining records consent";
    EXPECT_EQ(accessibility.turned_on, 1);
    EXPECT_EQ(base::lock(state_.capture_status)->detail,
              std::string(capture::kRestartProgramsDetail));

    // A seat whose consent is still to come (start-up left the switch off), then the consent.
    base::lock(state_.settings)->orgConsentAt = 0;
    accessibility.on = false;
    base::lock(state_.capture_status)->detail.reset();
    ASSERT_TRUE(program_
                    .call("accept_org_consent", {{"displayName", "Ann"},
                                                 {"workApps", Json::array()},
                                                 {"workUrls", Json::array()}})
                    .starts_with("ok: "));
    EXPECT_TRUE(accessibility.on);
    EXPECT_EQ(accessibility.turned_on, 2);
    EXPECT_EQ(base::lock(state_.capture_status)->detail,
              std::string(capture::kRestartProgramsDetail));

    // Consent given again with the switch on: it is left as it is.
    ASSERT_TRUE(program_
                    .call("accept_org_consent", {{"displayName", "Ann"},
                                                 {"workApps", Json::array()},
                                                 {"workUrls", Json::array()}})
                    .starts_with("ok: "));
    EXPECT_EQ(accessibility.turned_on, 2);
}

TEST_F(OrgCommands, CapturePoliciesFromCodes) {
    const std::string code = policy_code(R"({"allowTrainingUpload":true,"note":" Be kind "})", 100);
    EXPECT_EQ(program_.call("apply_capture_policy", {{"code", code}}),
              "error: This computer does not hold a seat in an organisation, so there is no one to "
              "accept a "
              "policy from.");
    EXPECT_EQ(ok_json(program_.call("org_restrictions")), (Json{{"seated", false},
                                                                {"trainingUpload", true},
                                                                {"publicConnectors", true},
                                                                {"mirror", nullptr},
                                                                {"orgName", ""}}));

    ASSERT_TRUE(confirm(preview_id("acme-token")).starts_with("ok: "));
    const size_t events = program_.emitted("settings-changed").size();
    Json settings = ok_json(program_.call("apply_capture_policy", {{"code", code}}));
    EXPECT_EQ(settings["capturePolicy"]["note"], "Be kind");
    EXPECT_EQ(settings["capturePolicy"]["orgId"], "acme");
    EXPECT_EQ(settings["capturePolicy"]["issuedAt"], 100);
    EXPECT_EQ(program_.emitted("settings-changed").size(), events + 1);
    EXPECT_TRUE(program_.call("apply_capture_policy", {{"code", code}}).starts_with("ok: "))
        << "the same again";
    EXPECT_EQ(ok_json(program_.call("org_restrictions")), (Json{{"seated", true},
                                                                {"trainingUpload", true},
                                                                {"publicConnectors", false},
                                                                {"mirror", server_.url()},
                                                                {"orgName", "Acme"}}));

    // An older code is refused; a refused code changes nothing and emits nothing.
    EXPECT_EQ(program_.call("apply_capture_policy", {{"code", policy_code("{}", 99)}}),
              "error: This policy is older than the one in place.");
    EXPECT_EQ(program_.call("apply_capture_policy", {{"code", "nonsense"}}),
              "error: That is not a policy code.");
    EXPECT_EQ(program_.emitted("settings-changed").size(), events + 2);
    EXPECT_EQ(base::lock(state_.settings)->capturePolicy->issuedAt, 100);

    EXPECT_TRUE(ok_json(program_.call("clear_capture_policy"))["capturePolicy"].is_null());
    EXPECT_TRUE(ok_json(program_.call("clear_capture_policy"))["capturePolicy"].is_null())
        << "with none too";
    EXPECT_EQ(program_.emitted("settings-changed").size(), events + 4);
    EXPECT_FALSE(base::lock(state_.store)->load_settings().capturePolicy.has_value());
}

TEST_F(OrgCommands, AGarbageSeatCodeMakesNoPreview) {
    server_.behave(
        {{"answers",
          {{"/api/desktop/join/redeem", {{"body", R"({"seatCode":"kvseat1.bad.x"})"}}}}}});
    EXPECT_EQ(program_.call("join_with_token", {{"server", server_.url()}, {"token", "t"}}),
              "error: The server sent a seat this version cannot read.");
    const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    EXPECT_TRUE(program_.call("join_with_token", {{"server", closed}, {"token", "t"}})
                    .starts_with("error: Could not reach 127.0.0.1:"));
}

}  // namespace
}  // namespace kv::commands
