// The connector commands called through the dispatcher as the front end calls them, over a
// real store, the keyring held in memory and the stand-in opener.
#include "commands/connector_commands.h"

#include <gtest/gtest.h>

#include <set>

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

// An id that no connector file can have is refused and nothing reaches the keyring; any id a
// file could have is taken, whether that file exists yet or not.
TEST(ConnectorCommands, AnIdThatNoConnectorFileCanHaveIsRefusedAndNothingIsWritten) {
    CommandCaller program;
    program.manage_state();
    struct Case {
        const char* what;
        std::string id;
        std::string answer;
    };
    const std::string longest(250, 'c');
    const Case cases[] = {
        {"a megabyte", std::string(1 << 20, 'x'),
         "error: A connector's id is the name of its file without \".json\", at most 250 bytes; "
         "this one is 1048576 bytes long."},
        {"one byte too long", longest + "c",
         "error: A connector's id is the name of its file without \".json\", at most 250 bytes; "
         "this one is 251 bytes long."},
        {"a path", "../../../.ssh/id",
         "error: A connector's id is the name of its file without \".json\"; this one holds a "
         "path separator or a zero byte, which no file name can."},
        {"a zero byte", std::string("crm\0x", 5),
         "error: A connector's id is the name of its file without \".json\"; this one holds a "
         "path separator or a zero byte, which no file name can."},
        // The entry "com.kovalune.desktop.connector." that no connector reads.
        {"the empty id", "",
         "error: A connector's id is the name of its file without \".json\"; this one is empty, "
         "which no file name can be."},
        {"a hidden file's", ".crm",
         "error: A connector's id is the name of its file without \".json\"; this one begins "
         "with \"_\" or \".\", and files named so are not read as connectors."},
        {"a script's beside its file", "_crm",
         "error: A connector's id is the name of its file without \".json\"; this one begins "
         "with \"_\" or \".\", and files named so are not read as connectors."},
        {"the longest a file name allows", longest, "ok: null"},
        {"a file not written yet", "not-yet", "ok: null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(program.call("set_connector_secret", {{"id", c.id}, {"secret", "tok"}}), c.answer)
            << c.what;
        // A blank secret deletes: refused the same way, and nothing else is touched.
        EXPECT_EQ(program.call("set_connector_secret", {{"id", c.id}, {"secret", ""}}), c.answer)
            << c.what;
    }
    EXPECT_EQ(program.call("set_connector_secret", {{"id", longest}, {"secret", "tok"}}),
              "ok: null");
    EXPECT_EQ(program.call("set_connector_secret", {{"id", "not-yet"}, {"secret", "tok"}}),
              "ok: null");
    std::set<std::string> entries;
    for (const auto& [entry, secret] : program.memory_keyring().entries())
        if (entry.starts_with(vault::connector_entry(""))) entries.insert(entry);
    EXPECT_EQ(entries, (std::set<std::string>{vault::connector_entry(longest),
                                              vault::connector_entry("not-yet")}));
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
