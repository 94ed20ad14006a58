// The small status records that the settings page and the diagnostics bundle read.
#include <gtest/gtest.h>

#include "capture/capture_status.h"
#include "json/record.h"
#include "platform/paths.h"
#include "state/permissions_report.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::state {
namespace {

using testing::ScopedEnv;

TEST(StatusRecords, CaptureStatusJson) {
    capture::CaptureStatus fresh;
    EXPECT_EQ(
        json::to_text(fresh),
        R"({"trusted":false,"idle":false,"excluded":false,"currentApp":null,"currentTitle":null,"lastCaptureAt":null})");
    capture::CaptureStatus seen{true, false, true, "Firefox", "Inbox — Mail", 1766191221000, {}};
    EXPECT_EQ(
        json::to_text(seen),
        R"({"trusted":true,"idle":false,"excluded":true,"currentApp":"Firefox","currentTitle":"Inbox — Mail","lastCaptureAt":1766191221000})");
    seen.detail = "Restart them";
    EXPECT_EQ(
        json::to_text(seen),
        R"({"trusted":true,"idle":false,"excluded":true,"currentApp":"Firefox","currentTitle":"Inbox — Mail","lastCaptureAt":1766191221000,"detail":"Restart them"})");
}

TEST(StatusRecords, PermissionsReport) {
    struct Case {
        const char* executable;
        bool bundled;
        const char* listed_as;
    };
    const Case cases[] = {
        {"/usr/bin/kovalune", true, "Kovalune"},
        {"", true, "Kovalune"},
        {"/home/u/src/kovalune/target/debug/kovalune-desktop", false, "kovalune-desktop"},
        {"/home/u/src/kovalune/TARGET/release/kovalune.bin", false, "kovalune"},
        {"/home/u/targets/kovalune", true, "Kovalune"},
        {"/Applications/Kovalune.app/Contents/MacOS/target/kovalune", true, "Kovalune"},
    };
    for (const auto& c : cases) {
        auto r = permissions_report_for(c.executable, false, false);
        EXPECT_EQ(r.bundled, c.bundled) << c.executable;
        EXPECT_EQ(r.listed_as, c.listed_as) << c.executable;
    }
    EXPECT_EQ(
        json::to_text(permissions_report_for("/opt/target/kv", true, true)),
        R"({"accessibilityTrusted":true,"accessibilityWorks":true,"bundled":false,"listedAs":"kv",)"
        R"("executable":"/opt/target/kv","launchAtLogin":true,"staleGrant":false,"screenRecording":true})");
}

TEST(StatusRecords, RunningProgramsReportReadsTheLoginEntryAndTheCheck) {
    testing::TempDir config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    int checks = 0;
    auto report = permissions_report([&] { return ++checks == 1; });
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(report.screen_recording);
    EXPECT_FALSE(report.launch_at_login);
    EXPECT_EQ(report.executable, std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(StatusRecords, RequestLogFolderIsTheDataFolder) {
    {
        ScopedEnv env("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(platform::data_dir(), std::filesystem::path("/srv/data/com.kovalune.desktop"));
    }
    {
        ScopedEnv env;
        env.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
        auto dir = platform::data_dir();
        ASSERT_FALSE(dir);
        EXPECT_EQ(dir.error(),
                  "cannot find the data folder: neither XDG_DATA_HOME nor HOME is set");
    }
}

}  // namespace
}  // namespace kv::state
