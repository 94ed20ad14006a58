// The status and diagnostics commands through the dispatcher, over a real encrypted database.
#include "commands/status_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "bridge/command_caller.h"
#include "support/fake_opener.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::CommandCaller;
using testing::ScopedEnv;

ordered_json answer_json(const std::string& answer) {
    EXPECT_EQ(answer.rfind("ok: ", 0), 0u) << answer;
    return answer.size() > 4 ? ordered_json::parse(answer.substr(4)) : ordered_json();
}

std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

uint64_t size_or_zero(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

class StatusCommands : public ::testing::Test {
  protected:
    StatusCommands() {
        env_.set("USERNAME", std::nullopt).set("USER", std::nullopt)
            .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent").set("DISPLAY", std::nullopt);
    }
    ScopedEnv env_;
    CommandCaller program;
};

TEST_F(StatusCommands, TheStatusCountsNamesAndSizes) {
    state::AppState& state = program.manage_state();
    for (int64_t at : {1'000, 2'000, 3'000}) {
        auto id = base::lock(state.store)->insert_activity("App", std::nullopt, "t", std::nullopt, at, "work");
        ASSERT_TRUE(id);
        ASSERT_TRUE(base::lock(state.store)->add_snapshot(*id, "text " + std::to_string(at), at));
    }
    const ordered_json status = answer_json(program.call("get_status", {{"todayStart", 2'000}}));
    EXPECT_EQ(keys_of(status), (std::vector<std::string>{"paused", "capture", "stats", "dbPath", "userInitial", "userName"}));
    EXPECT_EQ(status["stats"]["activities"], 3);
    EXPECT_EQ(status["stats"]["snapshots"], 3);
    EXPECT_EQ(status["stats"]["activitiesToday"], 2);
    const fs::path db = program.data_dir() / "memory.db";
    EXPECT_EQ(status["stats"]["dbSizeBytes"].get<uint64_t>(),
              size_or_zero(db) + size_or_zero(db.string() + "-wal") + size_or_zero(db.string() + "-shm"));
    EXPECT_EQ(status["dbPath"], db.string());
    EXPECT_EQ(status["paused"], false);
    EXPECT_EQ(answer_json(program.call("get_status", {{"todayStart", 9'000}}))["stats"]["activitiesToday"], 0);

    struct Case {
        std::string display_name;
        std::optional<std::string> username;
        std::string initial;
        ordered_json name;
    };
    const Case cases[] = {
        {"", std::nullopt, "L", nullptr},
        {"   ", "  ", "L", nullptr},
        {"ßara", std::nullopt, "SS", "ßara"},
        {"  ada  ", std::nullopt, "A", "ada"},
        {"", " émile ", "É", "émile"},
    };
    for (const Case& c : cases) {
        ScopedEnv user("USERNAME", c.username);
        base::lock(state.settings)->displayName = c.display_name;
        const ordered_json named = answer_json(program.call("get_status", {{"todayStart", 0}}));
        EXPECT_EQ(named["userInitial"], c.initial) << c.display_name;
        EXPECT_EQ(named["userName"], c.name) << c.display_name;
    }
}

TEST_F(StatusCommands, TheEngineStatusLeadsItsCounts) {
    state::AppState& state = program.manage_state();
    base::lock(state.engine_status)->last_error = "model gone";
    const ordered_json report = answer_json(program.call("engine_status"));
    EXPECT_EQ(keys_of(report),
              (std::vector<std::string>{"available", "model", "detail", "busy", "processed", "lastError", "dropped",
                                        "backend", "speechPercent", "downloadPercent", "tokensPerSecond",
                                        "filesIndexed", "filesPending", "filesDetail", "backupDetail",
                                        "labelsDetail", "notionDetail", "counts"}));
    EXPECT_EQ(report["lastError"], "model gone");
    EXPECT_EQ(report["counts"], (ordered_json{{"pending", 0}, {"memories", 0}, {"kept", 0}}));
}

TEST_F(StatusCommands, TheMachineReportReadsTheInstalledMemory) {
    program.manage_state();
    uint64_t kib = 0;
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;)
        if (key == "MemTotal:") {
            meminfo >> kib;
            break;
        }
    ASSERT_GT(kib, 0u);
    const uint64_t gib = (kib * 1024) >> 30;
    EXPECT_EQ(program.call("hardware_report"),
              "ok: {\"chip\":\"Intel\",\"appleSilicon\":false,\"memoryGb\":" + std::to_string(gib ? gib : 8) +
                  ",\"freeDiskGb\":0,\"verdict\":\"not_recommended\"}");
    const std::pair<std::optional<uint64_t>, uint64_t> cases[] = {
        {std::nullopt, 8}, {(1ull << 30) - 1, 8}, {1ull << 30, 1}, {static_cast<uint64_t>(15.9 * (1ull << 30)), 15}};
    for (auto [bytes, gb] : cases) EXPECT_EQ(memory_gb(bytes), gb);
}

TEST_F(StatusCommands, ThePermissionsReport) {
    program.manage_state();
    const ordered_json report = answer_json(program.call("get_permissions"));
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"accessibilityTrusted", "accessibilityWorks", "bundled",
                                                         "listedAs", "executable", "launchAtLogin", "staleGrant",
                                                         "screenRecording"}));
    // No session bus: the desktop's switch does not answer, which counts as off.
    EXPECT_EQ(report["accessibilityTrusted"], false);
    EXPECT_EQ(report["staleGrant"], false);
}

TEST(StatusCommandRules, TheBundlesPieces) {
    EXPECT_EQ(last_lines("a\r\nb\nc\n", 2), "b\nc");
    EXPECT_EQ(last_lines("a\nb", 5), "a\nb");
    EXPECT_EQ(last_lines("", 5), "");
    EXPECT_EQ(bundle_machine_lines("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Linux",
                                   "6.1.0", "x86_64", 15),
              "Debian GNU/Linux 12 (bookworm) · Linux 6.1.0 x86_64\nRAM: 15 GB · chip: x86_64\n\n");
    engine::EngineStatus status;
    status.model = "qwen";
    status.detail = "say \"hi\"";
    status.tokens_per_second = 12.345;
    EXPECT_EQ(bundle_engine_line(status),
              "ENGINE\navailable=false busy=false model=\"qwen\" backend=\"\" detail=\"say \\\"hi\\\"\" "
              "last_error=None processed=0 tok/s=12.3\nfiles indexed=0 pending=0 \"\"\n\n");
    status.last_error = "boom";
    EXPECT_NE(bundle_engine_line(status).find("last_error=Some(\"boom\")"), std::string::npos);
    EXPECT_EQ(bundle_file_name(0).rfind("Kovalune-diagnostics-19", 0), 0u);
}

TEST_F(StatusCommands, TheBundleGoesToTheDesktopWithSecretsHidden) {
    testing::TempDir home;
    const fs::path desktop = home / "Desktop";
    fs::create_directories(desktop);
    ScopedEnv places;
    places.set("XDG_DESKTOP_DIR", desktop.string()).set("HOME", home.path().string());
    testing::FakeOpener opener;
    store::Settings settings = store::Settings::defaults();
    settings.testerToken = "tester-secret-1";
    state::AppState& state = program.manage_state(settings);
    const std::string planted = "sk-proj-abcdefghij0123456789";
    std::ofstream(program.data_dir() / "kovalune.log") << "2026-01-01T00:00:00Z INFO  first\n"
                                                       << "2026-01-01T00:00:01Z WARN  cloud: OPENAI_API_KEY:" << planted
                                                       << "\n";
    std::ofstream(program.data_dir() / "llama.log") << "\xff\xfe not text\n";
    base::lock(state.engine_status)->last_error = "refused key " + planted;

    const std::string answer = program.call("diagnostics_bundle");
    ASSERT_EQ(answer.rfind("ok: \"" + desktop.string() + "/Kovalune-diagnostics-", 0), 0u) << answer;
    const fs::path file = ordered_json::parse(answer.substr(4)).get<std::string>();
    const std::string text = read_all(file);
    size_t at = 0;
    for (const char* section : {"Kovalune " KV_VERSION " · ", "RAM: ", "SETTINGS\n", "ENGINE\n", "COUNTS\n", "PERMISSIONS\n",
                                "WINDOWS\n", "kovalune.log (last 400 lines)\n"}) {
        const size_t found = text.find(section, at);
        ASSERT_NE(found, std::string::npos) << section << "\n" << text;
        at = found;
    }
    EXPECT_NE(text.find("\"testerToken\": \"(set)\""), std::string::npos);
    EXPECT_EQ(text.find("tester-secret-1"), std::string::npos);
    EXPECT_EQ(text.find(planted), std::string::npos) << text;
    EXPECT_NE(text.find("last_error=Some("), std::string::npos);
    EXPECT_EQ(text.find("llama.log"), std::string::npos) << "a log that is not UTF-8 is left out";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(opener.calls().empty()) << "the file is shown in the file manager";
}

TEST_F(StatusCommands, WithoutADesktopFolderTheBundleGoesToTheDataFolder) {
    testing::TempDir home;
    ScopedEnv places;
    places.set("XDG_DESKTOP_DIR", std::nullopt).set("HOME", home.path().string())
        .set("XDG_CONFIG_HOME", (home / "config").string());
    testing::FakeOpener opener;
    program.manage_state();
    const std::string answer = program.call("diagnostics_bundle");
    EXPECT_EQ(answer.rfind("ok: \"" + program.data_dir().string() + "/Kovalune-diagnostics-", 0), 0u) << answer;
}

}  // namespace
}  // namespace kv::commands
