// The connector commands called through the dispatcher as the front end calls them, over a
// real store, the keyring held in memory and the stand-in opener.
#include "commands/connector_commands.h"

#include <gtest/gtest.h>

#include "bridge/command_caller.h"
#include "connectors/readme.h"
#include "connectors/spec.h"
#include "support/fake_opener.h"
#include "support/scoped_env.h"
#include "vault/vault.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandCaller;

TEST(ConnectorCommands, TheSecretLivesOnlyInTheKeyring) {
    CommandCaller program;
    program.manage_state();
    const std::string entry = vault::connector_entry("crm");
    EXPECT_EQ(program.call("set_connector_secret", {{"id", "crm"}, {"secret", "  tok 1 \n"}}),
              "ok: null");
    EXPECT_EQ(program.memory_keyring().entries().at(entry), "tok 1");
    EXPECT_EQ(program.call("set_connector_secret", {{"id", "crm"}, {"secret", " \t "}}),
              "ok: null");
    EXPECT_FALSE(program.memory_keyring().entries().contains(entry));
    // Blank again, with nothing stored: still fine.
    EXPECT_EQ(program.call("set_connector_secret", {{"id", "crm"}, {"secret", ""}}), "ok: null");
}

TEST(ConnectorCommands, OpeningTheFolderWritesTheReadmeFirst) {
    testing::FakeOpener opener;
    CommandCaller program;
    state::AppState& state = program.manage_state();
    const fs::path dir = connectors::connectors_dir(state.db_path);
    EXPECT_EQ(program.call("open_connectors_folder"), "ok: " + json(dir.string()).dump());
    EXPECT_TRUE(fs::is_regular_file(dir / "_README.md"));
    EXPECT_TRUE(fs::is_regular_file(dir / "_example-mcp.json.txt"));
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{dir.string()}}));
}

TEST(ConnectorCommands, McpConfigNamesTheCompanionServer) {
    testing::ScopedEnv env;
    testing::TempDir home;
    env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", std::nullopt);
    CommandCaller program;
    program.manage_state();
    const json answer = json::parse(program.call("mcp_config").substr(4));
    const std::string binary = answer["binary"];
    EXPECT_TRUE(binary.ends_with("/kovalune-mcp")) << binary;
    EXPECT_FALSE(answer["present"]);
    EXPECT_EQ(answer["config"],
              fmt::format("{{\n  \"mcpServers\": {{\n    \"kovalune\": {{\n      \"args\": [],\n"
                          "      \"command\": {}\n    }}\n  }}\n}}",
                          json(binary).dump()));
    EXPECT_EQ(answer["claudeDesktopFile"],
              home.path().string() + "/.config/Claude/claude_desktop_config.json");
    EXPECT_EQ(program.call("mcp_config").substr(0, 14), R"(ok: {"binary":)");
    env.set("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(json::parse(program.call("mcp_config").substr(4))["claudeDesktopFile"],
              "/xdg/Claude/claude_desktop_config.json");
}

}  // namespace
}  // namespace kv::commands
