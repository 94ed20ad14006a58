#include "winutil/launch_at_login.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::winutil {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(LaunchAtLogin, AddRemoveAndRemoveWhenMissing) {
    TempDir config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    env.set("PATH", (config / "no-programs").string());  // no installed program to find
    fs::path entry = config / "autostart/kovalune.desktop";
    EXPECT_FALSE(launch_at_login_enabled());

    auto added = set_launch_at_login(true);
    ASSERT_TRUE(added) << added.error();
    EXPECT_TRUE(*added);
    EXPECT_TRUE(launch_at_login_enabled());
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string text = testing::read_text(entry);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Kovalune\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=" + exec_argument(exe) + "\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));

    auto removed = set_launch_at_login(false);
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(launch_at_login_enabled());

    auto again = set_launch_at_login(false);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(*again);
}

TEST(LaunchAtLogin, TheEntryStartsTheInstalledProgramWhenThereIsOne) {
    TempDir dir;
    fs::create_directories(dir / "usr/bin");
    fs::create_directories(dir / "usr/libexec/kovalune");
    std::ofstream(dir / "usr/bin/kovalune") << "#!/bin/sh\n";
    fs::permissions(dir / "usr/bin/kovalune", fs::perms::owner_all);
    ScopedEnv env("XDG_CONFIG_HOME", (dir / "config").string());
    env.set("PATH", (dir / "usr/bin").string());

    auto added = set_launch_at_login(true);
    ASSERT_TRUE(added) << added.error();
    EXPECT_NE(testing::read_text(dir / "config/autostart/kovalune.desktop")
                  .find("\nExec=" + exec_argument((dir / "usr/bin/kovalune").string()) + "\n"),
              std::string::npos);
}

TEST(LaunchAtLogin, EntriesThatDoNotStartTheProgramCountAsOff) {
    TempDir config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    fs::create_directories(config / "autostart");
    struct Case {
        const char* text;
        bool enabled;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nExec=/usr/bin/kovalune\n", true},
        {"[Desktop Entry]\nExec=\n", false},
        {"[Desktop Entry]\nName=Kovalune\n", false},
        {"[Desktop Entry]\nExec=/usr/bin/kovalune\nHidden=true\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        std::ofstream(config / "autostart/kovalune.desktop") << c.text;
        EXPECT_EQ(launch_at_login_enabled(), c.enabled) << c.text;
    }
}

TEST(LaunchAtLogin, ThePathIsQuotedInExecOnlyWhereItMustBe) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/opt/Kovalune App/kovalune", R"("/opt/Kovalune App/kovalune")"},
        {R"(/opt/a"b/kovalune)", R"("/opt/a\"b/kovalune")"},
        {"/opt/$HOME/`x`/kovalune", R"("/opt/\$HOME/\`x\`/kovalune")"},
        {R"(/opt/a\b/kovalune)", R"("/opt/a\\\\b/kovalune")"},
        {"/opt/100%/kovalune", R"(/opt/100%%/kovalune)"},
        {"/usr/bin/kovalune", "/usr/bin/kovalune"},
        {"/home/me/kovalune-1.0+git/build/kovalune", "/home/me/kovalune-1.0+git/build/kovalune"},
        {"/opt/it's/kovalune", R"("/opt/it's/kovalune")"},
        {"/opt/~me/kovalune", R"("/opt/~me/kovalune")"},
    };
    for (const auto& c : cases) EXPECT_EQ(exec_argument(c.path), c.exec) << c.path;
    EXPECT_FALSE(autostart_entry_text("/opt/a\nX-Evil=1/kovalune"));
}

TEST(LaunchAtLogin, ClearErrorWithoutAConfigurationFolder) {
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", std::nullopt).set("HOME", std::nullopt);
    auto added = set_launch_at_login(true);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(),
              "could not open the startup list (neither XDG_CONFIG_HOME nor HOME is set)");
    EXPECT_FALSE(launch_at_login_enabled());
}

TEST(LaunchAtLogin, ReportsWhatTheSystemRefuses) {
    TempDir config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    // A folder where the entry belongs: it can be neither replaced nor removed.
    fs::create_directories(config / "autostart/kovalune.desktop/inside");
    auto removed = set_launch_at_login(false);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "could not remove Kovalune from startup (Is a directory)");
    auto added = set_launch_at_login(true);
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().starts_with("could not add Kovalune to startup (")) << added.error();
    EXPECT_FALSE(fs::exists(config / "autostart/kovalune.desktop.tmp"));
}

}  // namespace
}  // namespace kv::winutil
