#include "platform/install_layout.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

// A program file, executable or not.
void program_at(const fs::path& path, bool executable = true) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read,
                    fs::perm_options::replace);
}

// An installed tree in usr/ (its resource folder beside bin/), a copy without its resource
// folder in bare/, a build folder in build/, and an installed tree whose program may not run.
class InstallLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        program_at(dir_ / "usr/bin/kovalune");
        fs::create_directories(dir_ / "usr/libexec/kovalune/audio");
        program_at(dir_ / "bare/bin/kovalune");
        program_at(dir_ / "build/kovalune");
        program_at(dir_ / "locked/bin/kovalune", false);
        fs::create_directories(dir_ / "locked/libexec/kovalune");
    }
    fs::path at(const std::string& name) const { return dir_ / name; }
    testing::TempDir dir_;
};

TEST_F(InstallLayout, TheResourceFolderOfAnInstalledProgramIsItsLibexecFolder) {
    EXPECT_EQ(resource_dir_for(at("usr/bin/kovalune")), at("usr/libexec/kovalune"));
    EXPECT_EQ(installed_resource_dir(at("usr/bin/kovalune")), at("usr/libexec/kovalune"));
    EXPECT_EQ(resource_dir_for(at("bare/bin/kovalune")), at("bare/bin"));
    EXPECT_EQ(resource_dir_for(at("build/kovalune")), at("build"));
    EXPECT_EQ(installed_resource_dir(at("build/kovalune")), std::nullopt);
}

TEST_F(InstallLayout, TheDesktopModuleIsInTheLibFolderOfAnInstalledProgramElseBesideIt) {
    EXPECT_EQ(desktop_module_for(at("usr/bin/kovalune")),
              at("usr/lib/kovalune/libkovalune-desktop.so"));
    EXPECT_EQ(desktop_module_for(at("bare/bin/kovalune")), at("bare/bin/libkovalune-desktop.so"));
    EXPECT_EQ(desktop_module_for(at("build/kovalune")), at("build/libkovalune-desktop.so"));
}

TEST_F(InstallLayout, TheInstalledProgramIsTheRunningOneOrTheFirstInstalledOneOnThePath) {
    const std::string build = at("build/kovalune").string();
    struct Case {
        std::string running;
        std::string path_env;
        std::optional<fs::path> installed;
    };
    const Case cases[] = {
        {at("usr/bin/kovalune").string(), "", at("usr/bin/kovalune")},
        {build, "", std::nullopt},
        {build, at("build").string() + ":" + at("bare/bin").string(), std::nullopt},
        {build, "/nowhere:" + at("bare/bin").string() + ":" + at("usr/bin").string(),
         at("usr/bin/kovalune")},
        {build, at("locked/bin").string(), std::nullopt},
        // A relative folder names another program from every working folder.
        {build, "usr/bin", std::nullopt},
        {build, "::" + at("usr/bin").string() + ":", at("usr/bin/kovalune")},
    };
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_.path());  // where "usr/bin" holds an installed program
    for (const auto& c : cases)
        EXPECT_EQ(installed_program(c.running, c.path_env), c.installed)
            << c.running << " with PATH " << c.path_env;
    fs::current_path(cwd);
}

}  // namespace
}  // namespace kv::platform
