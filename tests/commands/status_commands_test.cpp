// The status and diagnostics commands through the dispatcher, over a real encrypted database.
#include "commands/status_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "bridge/command_caller.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "support/fake_opener.h"
#include "support/scoped_env.h"
#include "support/scoped_time_zone.h"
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
        env_.set("USERNAME", std::nullopt)
            .set("USER", std::nullopt)
            .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent")
            .set("DISPLAY", std::nullopt);
    }
    ScopedEnv env_;
    CommandCaller program;
};

TEST_F(StatusCommands, TheStatusCountsNamesAndSizes) {
    state::AppState& state = program.manage_state();
    for (int64_t at : {1'000, 2'000, 3'000}) {
        auto id = base::lock(state.store)
                      ->insert_activity("App", std::nullopt, "t", std::nullopt, at, "work");
        ASSERT_TRUE(id);
        ASSERT_TRUE(base::lock(state.store)->add_snapshot(*id, "text " + std::to_string(at), at));
    }
    const ordered_json status = answer_json(program.call("get_status", {{"todayStart", 2'000}}));
    EXPECT_EQ(keys_of(status),
              (std::vector<std::string>{"paused", "capture", "stats", "dbPath", "userInitial",
                                        "userName", "cleanup", "startupWork", "restored"}));
    EXPECT_EQ(status["stats"]["activities"], 3);
    EXPECT_EQ(status["stats"]["snapshots"], 3);
    EXPECT_EQ(status["stats"]["activitiesToday"], 2);
    const fs::path db = program.data_dir() / "memory.db";
    EXPECT_EQ(
        status["stats"]["dbSizeBytes"].get<uint64_t>(),
        size_or_zero(db) + size_or_zero(db.string() + "-wal") + size_or_zero(db.string() + "-shm"));
    EXPECT_EQ(status["dbPath"], db.string());
    EXPECT_EQ(status["paused"], false);
    EXPECT_TRUE(status["restored"].is_null());
    EXPECT_EQ(answer_json(
                  program.call("get_status", {{"todayStart", 9'000}}))["stats"]["activitiesToday"],
              0);

    struct Case {
        std::string display_name;
        std::optional<std::string> username;
        std::string initial;
        ordered_json name;
    };
    const Case cases[] = {
        {"", std::nullopt, "L", nullptr},     {"   ", "  ", "L", nullptr},
        {"ßara", std::nullopt, "SS", "ßara"}, {"  ada  ", std::nullopt, "A", "ada"},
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
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{
                                   "available", "model", "detail", "busy", "processed", "lastError",
                                   "dropped", "backend", "speechPercent", "downloadPercent",
                                   "tokensPerSecond", "filesIndexed", "filesPending", "filesDetail",
                                   "backupDetail", "labelsDetail", "notionDetail", "counts"}));
    EXPECT_EQ(report["lastError"], "model gone");
    EXPECT_EQ(report["counts"], (ordered_json{{"pending", 0}, {"memories", 0}, {"kept", 0}}));
}

TEST_F(StatusCommands, TheMachineReportReadsThisMachine) {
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
    const ordered_json report = answer_json(program.call("hardware_report"));
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"chip", "appleSilicon", "memoryGb",
                                                         "freeDiskGb", "verdict"}));
    EXPECT_EQ(report["chip"], platform::chip_name("/proc"));
    EXPECT_EQ(report["appleSilicon"], false);
    EXPECT_EQ(report["memoryGb"], gib ? gib : 8);
    // The free disk of the data folder, as df counts it (the disk is shared: give it a GiB).
    auto df = platform::run_captured(
        {"/usr/bin/df", "-B1", "--output=avail", program.data_dir().string()},
        std::chrono::seconds(10));
    ASSERT_TRUE(df && df->status.success());
    const uint64_t df_gib = std::stoull(df->out.substr(df->out.find('\n') + 1)) >> 30;
    EXPECT_NEAR(static_cast<double>(report["freeDiskGb"].get<uint64_t>()),
                static_cast<double>(df_gib), 1.0);
    EXPECT_EQ(report["verdict"], hardware_verdict(report["memoryGb"], report["freeDiskGb"]));
    const std::pair<std::optional<uint64_t>, uint64_t> cases[] = {
        {std::nullopt, 8},
        {(1ull << 30) - 1, 8},
        {1ull << 30, 1},
        {static_cast<uint64_t>(15.9 * (1ull << 30)), 15}};
    for (auto [bytes, gb] : cases) EXPECT_EQ(memory_gb(bytes), gb);
}

// A /proc folder of fixture files: the processor and the memory come from what they say.
TEST(MachineReport, ReadsTheProcessorAndTheMemoryFromTheProcFiles) {
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    struct Case {
        std::optional<std::string> cpuinfo;
        std::optional<std::string> meminfo;
        std::string chip;
        uint64_t memory_gb;
    };
    const Case cases[] = {
        {"processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel name\t: AMD EPYC 7763 "
         "64-Core "
         "Processor\n\nprocessor\t: 1\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC 7763 "
         "64-Core Processor\n",
         "MemTotal:       24523456 kB\nMemFree:         1000000 kB\n",
         "AMD EPYC 7763 64-Core Processor", 23},
        {"vendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz\n",
         "MemFree: 10 kB\nMemTotal: 16318532 kB\n", "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz", 15},
        // No model name: the maker of the vendor id.
        {"vendor_id\t: AuthenticAMD\nmodel name\t:\n", "MemTotal: 67108864 kB\n", "AMD", 64},
        {"vendor_id : GenuineIntel\n", "MemTotal: 900000 kB\n", "Intel", 8},
        {"vendor_id : HygonGenuine\n", "MemTotal: lots\n", "HygonGenuine", 8},
        // Neither (many ARM machines): the architecture; no files at all read as unknown.
        {"processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n", std::nullopt,
         names.machine, 8},
        {std::nullopt, std::nullopt, names.machine, 8},
    };
    for (const Case& c : cases) {
        testing::TempDir proc;
        if (c.cpuinfo) std::ofstream(proc / "cpuinfo") << *c.cpuinfo;
        if (c.meminfo) std::ofstream(proc / "meminfo") << *c.meminfo;
        const HardwareReport report = hardware_report_of(proc.path(), proc.path());
        EXPECT_EQ(report.chip, c.chip) << c.cpuinfo.value_or("(none)");
        EXPECT_EQ(report.memory_gb, c.memory_gb) << c.meminfo.value_or("(none)");
        EXPECT_FALSE(report.apple_silicon);
    }
}

TEST(MachineReport, TheVerdictWeighsMemoryAndFreeDiskAgainstTheChatModels) {
    struct Case {
        uint64_t memory_gb;
        uint64_t free_disk_gb;
        std::string_view verdict;
    };
    const Case cases[] = {
        {23, 67, "best"},
        {16, 5, "best"},   // the large model and the search index: 4.8 GiB
        {16, 4, "good"},   // room for the small one only
        {15, 67, "good"},  // memory for the small one only
        {8, 3, "good"},    // the small model and the search index: 2.5 GiB
        {8, 2, "not_recommended"},
        {64, 0, "not_recommended"},
        {7, 500, "not_recommended"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hardware_verdict(c.memory_gb, c.free_disk_gb), c.verdict)
            << c.memory_gb << " GB, " << c.free_disk_gb << " GB free";
}

TEST(MachineReport, AFolderNotMadeYetCountsByTheDiskOfItsParent) {
    testing::TempDir dir;
    const std::optional<uint64_t> here = platform::free_disk_bytes(dir.path());
    ASSERT_TRUE(here);
    const std::optional<uint64_t> below = platform::free_disk_bytes(dir.path() / "not/yet/made");
    ASSERT_TRUE(below);
    // The same disk; other programs may write to it between the two calls.
    EXPECT_NEAR(static_cast<double>(*below >> 20), static_cast<double>(*here >> 20), 256.0);
}

TEST_F(StatusCommands, ThePermissionsReport) {
    program.manage_state();
    const ordered_json report = answer_json(program.call("get_permissions"));
    EXPECT_EQ(keys_of(report),
              (std::vector<std::string>{"accessibilityTrusted", "accessibilityWorks", "bundled",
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
    EXPECT_EQ(
        bundle_machine_lines("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                             "Linux", "6.1.0", "x86_64", 15),
        "Debian GNU/Linux 12 (bookworm) · Linux 6.1.0 x86_64\nRAM: 15 GB · chip: x86_64\n\n");
    state::EngineStatus status;
    status.model = "qwen";
    status.detail = "say \"hi\"";
    status.tokens_per_second = 12.345;
    EXPECT_EQ(
        bundle_engine_line(status),
        "ENGINE\navailable=false busy=false model=\"qwen\" backend=\"\" detail=\"say \\\"hi\\\"\" "
        "last_error=None processed=0 tok/s=12.3\nfiles indexed=0 pending=0 \"\"\n\n");
    status.last_error = "boom";
    EXPECT_NE(bundle_engine_line(status).find("last_error=Some(\"boom\")"), std::string::npos);
    EXPECT_EQ(bundle_file_name(0).rfind("Kovalune-diagnostics-19", 0), 0u);
    {
        testing::ScopedTimeZone utc("UTC");
        EXPECT_EQ(bundle_file_name(1'766'191'221'500),
                  "Kovalune-diagnostics-2025-12-20-00-40-21.txt");
        EXPECT_EQ(bundle_file_name(1'766'191'221'500, 2),
                  "Kovalune-diagnostics-2025-12-20-00-40-21 (3).txt");
    }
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
    std::ofstream(program.data_dir() / "kovalune.log")
        << "2026-01-01T00:00:00Z INFO  first\n"
        << "2026-01-01T00:00:01Z WARN  cloud: OPENAI_API_KEY:" << planted << "\n";
    std::ofstream(program.data_dir() / "llama.log") << "\xff\xfe not text\n";
    base::lock(state.engine_status)->last_error = "refused key " + planted;

    const std::string answer = program.call("diagnostics_bundle");
    ASSERT_EQ(answer.rfind("ok: \"" + desktop.string() + "/Kovalune-diagnostics-", 0), 0u)
        << answer;
    const fs::path file = ordered_json::parse(answer.substr(4)).get<std::string>();
    const std::string text = read_all(file);
    size_t at = 0;
    for (const char* section :
         {"Kovalune " KV_VERSION " · ", "RAM: ", "SETTINGS\n", "ENGINE\n", "COUNTS\n",
          "PERMISSIONS\n", "WINDOWS\n", "kovalune.log (last 400 lines)\n"}) {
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
    places.set("XDG_DESKTOP_DIR", std::nullopt)
        .set("HOME", home.path().string())
        .set("XDG_CONFIG_HOME", (home / "config").string());
    testing::FakeOpener opener;
    program.manage_state();
    const std::string answer = program.call("diagnostics_bundle");
    EXPECT_EQ(answer.rfind("ok: \"" + program.data_dir().string() + "/Kovalune-diagnostics-", 0),
              0u)
        << answer;
}

}  // namespace
}  // namespace kv::commands
