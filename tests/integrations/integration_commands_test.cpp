// The Notion and labels commands through the dispatcher, as the Settings page calls them, over
// a real encrypted store and the stand-in Notion API on 127.0.0.1; the Keyring suite keeps the
// token in the desktop's own Secret Service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge/command_caller.h"
#include "integrations/notion_client.h"
#include "integrations/notion_import.h"
#include "integrations/service_standin.h"
#include "platform/keyring.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "sync/membership.h"
#include "vault/vault.h"

namespace kv::integrations {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::CommandCaller;

bool eventually_true(const std::function<bool()>& check) {
    for (int i = 0; i < 200; ++i) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return check();
}

// The connection's whole life through the commands, with the keyring that `program` holds.
void connect_and_disconnect(CommandCaller& program, platform::Keyring& keyring,
                            testing::ServiceStandin& notion) {
    state::AppState& state = program.manage_state();
    notion.behave({{"workspace", "Acme"},
                   {"pages",
                    {{{"id", "p1"},
                      {"title", "Plan"},
                      {"blocks", {{{"type", "paragraph"}, {"text", "Ship it"}}}}}}}});
    EXPECT_EQ(program.call("set_notion_token", {{"token", "   "}}), "error: Paste the token first");
    EXPECT_TRUE(notion.requests().empty());
    EXPECT_EQ(program.call("set_notion_token", {{"token", "  secret_abc  "}}), "ok: \"Acme\"");
    EXPECT_EQ(notion.requests().back()["authorization"], "Bearer secret_abc");
    EXPECT_EQ(vault::get(keyring, vault::kNotionEntry), "secret_abc");
    EXPECT_EQ(vault::get(keyring, vault::kNotionWorkspaceEntry), "Acme");
    EXPECT_TRUE(state.engine_wake->exchange(false));

    // Sync now answers at once; its thread imports the page and wakes the engine.
    EXPECT_EQ(program.call("sync_notion_now"), "ok: null");
    ASSERT_TRUE(eventually_true([&] { return state.engine_wake->load(); }));
    const int64_t synced = base::lock(state.settings)->notionLastSyncAt;
    EXPECT_EQ(
        program.call("notion_status"),
        R"(ok: {"enabled":true,"connected":true,"workspace":"Acme","parentPage":"","pages":1,"lastSyncAt":)" +
            std::to_string(synced) + R"(,"detail":"1 pages"})");

    EXPECT_EQ(program.call("export_to_notion", {{"title", "T"}, {"text", "x"}}),
              "error: Set the Notion page Kovalune should write under (Settings → Integrations)");
    base::lock(state.settings)->notionParentPage = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(program.call("export_to_notion", {{"title", "T"}, {"text", "x"}}),
              "ok: \"https://www.notion.so/new-page\"");

    EXPECT_EQ(program.call("disconnect_notion"), "ok: null");
    EXPECT_FALSE(vault::get(keyring, vault::kNotionEntry));
    EXPECT_FALSE(vault::get(keyring, vault::kNotionWorkspaceEntry));
    EXPECT_EQ(
        program.call("notion_status"),
        R"(ok: {"enabled":false,"connected":false,"workspace":"","parentPage":"0123456789abcdef0123456789abcdef","pages":0,"lastSyncAt":0,"detail":""})");
    EXPECT_EQ(program.call("export_to_notion", {{"title", "T"}, {"text", "x"}}),
              "error: Notion is not connected");
}

class NotionCommands : public ::testing::Test {
  protected:
    NotionCommands() {
        forget_notion_failures();
        base::lock(notion_queue())->clear();
    }
    ~NotionCommands() override { sync::membership::remember(std::nullopt); }
    testing::ServiceStandin notion_{"kv_notion_server", kNotionApiVariable, "/v1"};
};

TEST_F(NotionCommands, ConnectSyncExportAndDisconnect) {
    CommandCaller program;
    connect_and_disconnect(program, program.memory_keyring(), notion_);
}

TEST_F(NotionCommands, RefusalsLeaveEverythingAsItWas) {
    CommandCaller program;
    state::AppState& state = program.manage_state();
    notion_.behave({{"answers", {{"/v1/users/me", {{"status", 401}}}}}});
    EXPECT_EQ(program.call("set_notion_token", {{"token", "bad"}}),
              "error: Notion did not accept that token");
    EXPECT_FALSE(vault::get(program.memory_keyring(), vault::kNotionEntry));
    EXPECT_FALSE(base::lock(state.settings)->notionEnabled);
    sync::membership::remember(store::OrgSeat{.orgId = "o"});
    notion_.forget_requests();
    EXPECT_EQ(
        program.call("set_notion_token", {{"token", "good"}}),
        "error: Your organisation's policy keeps this computer from talking to public services.");
    EXPECT_TRUE(notion_.requests().empty());
    // Sync now never fails for the caller; the thread logs why.
    testing::LogCapture log;
    base::lock(state.settings)->notionEnabled = true;
    EXPECT_EQ(program.call("sync_notion_now"), "ok: null");
    EXPECT_TRUE(eventually_true(
        [&] { return !log.matching("notion: Your organisation's policy").empty(); }));
    // A token stored without a workspace name shows an empty workspace.
    ASSERT_TRUE(vault::set(program.memory_keyring(), vault::kNotionEntry, "t"));
    EXPECT_TRUE(program.call("notion_status")
                    .starts_with(R"(ok: {"enabled":true,"connected":true,"workspace":"",)"));
    // Disconnecting a program that was never connected is no error.
    EXPECT_EQ(program.call("disconnect_notion"), "ok: null");
    EXPECT_EQ(log.matching("notion: disconnected, removed 0 pages").size(), 1u);
}

class KeyringNotionCommands : public NotionCommands {};

TEST_F(KeyringNotionCommands, TheTokenLivesInTheSecretService) {
    CommandCaller program(2, &platform::system_keyring());
    connect_and_disconnect(program, platform::system_keyring(), notion_);
}

TEST(LabelsCommands, StatusExcludeAndExport) {
    testing::TempDir home;
    testing::ScopedEnv env;
    env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("XDG_DESKTOP_DIR", (home / "Desktop").string()).set(kNotionApiVariable, std::nullopt);
    fs::create_directories(home / "Desktop");
    CommandCaller program;
    state::AppState& state = program.manage_state();
    {
        auto store = base::lock(state.store);
        auto done = store->db().exec(
            "INSERT INTO activities(id, app_name, window_title, started_at, ended_at, scope) "
            "VALUES "
            "(1, 'Mail', 'Inbox', 0, 1000, 'work'), (2, 'Mail', 'Lunch', 0, 1000, 'work');"
            "INSERT INTO memories(id, activity_id, created_at, kind, title, summary, people, "
            "organizations, dates, "
            "numbers, projects, decisions, keep, confidence, dropped, model, group_key, feedback) "
            "VALUES "
            "(7, 1, 0, 'email', 'Budget', 's', '[]', '[]', '[]', '[]', '[]', '[]', 1, 0.9, 0, 'm', "
            "'g7', 'keep'),"
            "(9, 2, 0, 'email', 'Lunch', 's', '[]', '[]', '[]', '[]', '[]', '[]', 1, 0.9, 0, 'm', "
            "'g9', 'ignore');");
        ASSERT_TRUE(done) << done.error();
    }
    EXPECT_EQ(
        program.call("labels_status"),
        R"(ok: {"enabled":false,"unsent":[[7,"Budget","keep"],[9,"Lunch","ignore"]],"lastSentAt":0,"detail":"","endpoint":""})");
    EXPECT_EQ(program.call("exclude_label", {{"id", 9}}), "ok: null");
    EXPECT_EQ(program.call("exclude_label", {{"id", 12345}}), "ok: null");
    EXPECT_TRUE(program.call("labels_status")
                    .starts_with(R"(ok: {"enabled":false,"unsent":[[7,"Budget","keep"]],)"));
    EXPECT_EQ(program.call("send_labels_now"), "error: Contributing labels is off");

    const fs::path file = home / "Desktop" / "kovalune-labels.jsonl";
    std::ofstream(file) << "old";
    EXPECT_EQ(program.call("export_labels"), "ok: " + Json(file.string()).dump());
    std::ifstream in(file);
    std::vector<Json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    ASSERT_EQ(lines.size(), 2u);  // an excluded memory is still exported
    EXPECT_EQ(lines[0]["memory_id"], 7);
    EXPECT_EQ(lines[1]["label"], Json({{"keep", false}}));
}

TEST(LabelsCommands, ExportFallsBackToTheHomeDesktopLikeTheSavedFiles) {
    const char* const user_dirs[] = {
        nullptr,                                    // no user-dirs.dirs at all
        "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n",  // a file without a Desktop line
        "XDG_DESKTOP_DIR=\"$HOME/\"\n",             // the Desktop switched off as the home folder
    };
    for (const char* dirs : user_dirs) {
        testing::TempDir home;
        testing::ScopedEnv env;
        env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", (home / "config").string());
        env.set("XDG_DESKTOP_DIR", std::nullopt).set(kNotionApiVariable, std::nullopt);
        fs::create_directories(home / "config");
        fs::create_directories(home / "Desktop");
        if (dirs) std::ofstream(home / "config" / "user-dirs.dirs") << dirs;
        CommandCaller program;
        (void)program.manage_state();
        const fs::path file = home / "Desktop" / "kovalune-labels.jsonl";
        EXPECT_EQ(program.call("export_labels"), "ok: " + Json(file.string()).dump())
            << (dirs ? dirs : "no file");
        EXPECT_TRUE(fs::exists(file)) << (dirs ? dirs : "no file");
    }
}

TEST(LabelsCommands, ASensitiveMemoryIsNotListedAsWaiting) {
    CommandCaller program;
    state::AppState& state = program.manage_state();
    {
        auto store = base::lock(state.store);
        auto done = store->db().exec(
            "INSERT INTO activities(id, app_name, window_title, started_at, ended_at, scope) "
            "VALUES "
            "(1, 'Mail', 'Inbox', 0, 1000, 'work'), (2, 'Terminal', 'ssh', 0, 1000, 'work');"
            "INSERT INTO memories(id, activity_id, created_at, kind, title, summary, people, "
            "organizations, dates, "
            "numbers, projects, decisions, keep, confidence, dropped, model, group_key, feedback) "
            "VALUES "
            "(7, 1, 0, 'email', 'Budget', 's', '[]', '[]', '[]', '[]', '[]', '[]', 1, 0.9, 0, 'm', "
            "'g7', 'keep'),"
            "(8, 2, 0, 'sensitive', 'Held a secret', 's', '[]', '[]', '[]', '[]', '[]', '[]', 1, "
            "0.9, 0, 'm', 'g8', "
            "'ignore');");
        ASSERT_TRUE(done) << done.error();
    }
    EXPECT_TRUE(program.call("labels_status")
                    .starts_with(R"(ok: {"enabled":false,"unsent":[[7,"Budget","keep"]],)"));
}

}  // namespace
}  // namespace kv::integrations
