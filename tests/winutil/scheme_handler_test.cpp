#include "winutil/scheme_handler.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/process.h"
#include "support/child.h"
#include "support/program_machine.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::winutil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;

constexpr std::string_view kOurs = "x-scheme-handler/kovalune=com.kovalune.desktop.desktop;";

TEST(SchemeHandler, TheDefaultIsWrittenAsXdgMimeWritesIt) {
    struct Case {
        const char* before;
        std::string after;
    };
    const std::string ours(kOurs);
    const Case cases[] = {
        {"", "[Default Applications]\n" + ours + "\n"},
        {"[Added Associations]\ntext/plain=gedit.desktop;",
         "[Added Associations]\ntext/plain=gedit.desktop;\n[Default Applications]\n" + ours + "\n"},
        // The key goes at the end of the group, before the blank line and the next group.
        {"[Default Applications]\ntext/html=firefox.desktop;\n\n[Added Associations]\nx=y;\n",
         "[Default Applications]\ntext/html=firefox.desktop;\n" + ours +
             "\n\n[Added Associations]\nx=y;\n"},
        {"[Default Applications]\ntext/html=firefox.desktop;",
         "[Default Applications]\ntext/html=firefox.desktop;\n" + ours + "\n"},
        // Ids listed before stay after ours; ours is not listed twice; the case of the type
        // and the spaces around "=" do not hide the key.
        {"[Default Applications]\nX-Scheme-Handler/Kovalune = "
         "old.desktop;com.kovalune.desktop.desktop;gone.desktop\n",
         "[Default Applications]\n" + ours + "old.desktop;gone.desktop;\n"},
        // Only the first group of the name counts; the same key in another group is not ours.
        {"[Removed Associations]\nx-scheme-handler/kovalune=a.desktop;\n[Default Applications]\n"
         "a=b;\n[Default Applications]\nc=d;\n",
         "[Removed Associations]\nx-scheme-handler/kovalune=a.desktop;\n[Default Applications]\n"
         "a=b;\n" +
             ours + "\n[Default Applications]\nc=d;\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_default_application(c.before, kSchemeType, kDesktopEntryName), c.after)
            << c.before;
}

TEST(SchemeHandler, AnAssociationIsListedOnlyInItsOwnGroup) {
    const char* text =
        "[Default Applications]\nx-scheme-handler/kovalune=other.desktop;\n"
        "[Removed Associations]\nx-scheme-handler/kovalune=a.desktop; "
        "com.kovalune.desktop.desktop\n";
    EXPECT_TRUE(lists_application(text, "Removed Associations", kSchemeType, kDesktopEntryName));
    EXPECT_FALSE(lists_application(text, "Default Applications", kSchemeType, kDesktopEntryName));
    EXPECT_TRUE(lists_application(text, "Default Applications", kSchemeType, "other.desktop"));
    EXPECT_FALSE(lists_application(text, "Removed Associations", "text/plain", "a.desktop"));
}

class SchemeRegistration : public ::testing::Test {
  protected:
    HandlerFiles files() const {
        return {dir_ / "data/applications/com.kovalune.desktop.desktop",
                dir_ / "config/mimeapps.list"};
    }
    void write(const fs::path& path, std::string_view text) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    TempDir dir_;
};

TEST_F(SchemeRegistration, TheProgramBecomesTheDefaultWhenNoHandlerIsKnown) {
    write(files().mimeapps, "[Default Applications]\ntext/html=firefox.desktop;\n");
    auto done = register_handler("/opt/my build/kovalune", files(), false);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, Registration::Registered);
    EXPECT_EQ(read_text(files().entry), *handler_entry_text("/opt/my build/kovalune"));
    EXPECT_NE(read_text(files().entry).find("\nExec=\"/opt/my build/kovalune\" %u\n"),
              std::string::npos);
    ASSERT_TRUE(register_handler("/opt/kovalune/kovalune", files(), false));
    EXPECT_NE(read_text(files().entry).find("\nExec=/opt/kovalune/kovalune %u\n"),
              std::string::npos)
        << "bare, as xdg-open 1.1.3 reads it";
    EXPECT_EQ(read_text(files().mimeapps),
              "[Default Applications]\ntext/html=firefox.desktop;\n" + std::string(kOurs) + "\n");
    EXPECT_FALSE(fs::exists(files().mimeapps.string() + ".tmp"));
}

TEST_F(SchemeRegistration, AKnownHandlerAndOneTheUserRemovedAreLeftAlone) {
    struct Case {
        const char* mimeapps;
        bool handler_known;
        Registration result;
    };
    const Case cases[] = {
        {"[Default Applications]\nx-scheme-handler/kovalune=mine.desktop;\n", true,
         Registration::AlreadyKnown},
        {"[Removed Associations]\nx-scheme-handler/kovalune=com.kovalune.desktop.desktop;\n", false,
         Registration::RemovedByUser},
    };
    for (const auto& c : cases) {
        write(files().mimeapps, c.mimeapps);
        auto done = register_handler("/usr/bin/kovalune", files(), c.handler_known);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(*done, c.result) << c.mimeapps;
        EXPECT_EQ(read_text(files().mimeapps), c.mimeapps);
        EXPECT_FALSE(fs::exists(files().entry));
    }
}

TEST_F(SchemeRegistration, WhatTheSystemRefusesIsTheError) {
    // A file where the applications folder belongs.
    write(dir_ / "data/applications", "not a folder");
    auto done = register_handler("/usr/bin/kovalune", files(), false);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Not a directory");
    EXPECT_FALSE(fs::exists(files().mimeapps)) << "no default that names no entry";
    EXPECT_FALSE(register_handler("/opt/a\nb/kovalune", files(), false));
}

TEST(SchemeHandler, OurIdLeavesTheDefaultsAndAddedAssociationsOnly) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"[Default "
         "Applications]\ntext/html=firefox.desktop;\nx-scheme-handler/"
         "kovalune=com.kovalune.desktop.desktop;\n",
         "[Default Applications]\ntext/html=firefox.desktop;\n"},
        // Other ids of the type stay, in their order; the case of the type does not hide the key.
        {"[Default "
         "Applications]\nX-Scheme-Handler/"
         "Kovalune=a.desktop;com.kovalune.desktop.desktop;b.desktop\n"
         "[Added Associations]\nx-scheme-handler/kovalune=com.kovalune.desktop.desktop;\nx=y;\n",
         "[Default Applications]\nX-Scheme-Handler/Kovalune=a.desktop;b.desktop;\n[Added "
         "Associations]\nx=y;\n"},
        // The user's removal is the user's, and other types keep our id.
        {"[Removed Associations]\nx-scheme-handler/kovalune=com.kovalune.desktop.desktop;\n"
         "[Default Applications]\ntext/plain=com.kovalune.desktop.desktop;",
         "[Removed Associations]\nx-scheme-handler/kovalune=com.kovalune.desktop.desktop;\n"
         "[Default Applications]\ntext/plain=com.kovalune.desktop.desktop;"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(without_application(c.before, kSchemeType, kDesktopEntryName), c.after)
            << c.before;
}

TEST(SchemeHandler, TheProgramOfAnEntryIsTheFirstWordOfItsExecKey) {
    struct Case {
        std::string text;
        std::optional<std::string> program;
    };
    const Case cases[] = {
        {*handler_entry_text("/opt/kovalune/build/kovalune"), "/opt/kovalune/build/kovalune"},
        {*handler_entry_text("/opt/my build/100% \"k\"/kovalune"),
         "/opt/my build/100% \"k\"/kovalune"},
        {*handler_entry_text("/opt/back\\slash/kovalune"), "/opt/back\\slash/kovalune"},
        {"[Desktop Entry]\nName=Kovalune\nExec=kovalune %u\n", "kovalune"},
        {"[Desktop Action new]\nExec=/elsewhere/other\n[Desktop Entry]\nTryExec=/x\nExec=  "
         "/usr/bin/kovalune\n",
         "/usr/bin/kovalune"},
        {"[Desktop Entry]\nName=Kovalune\n", std::nullopt},
        {"[Desktop Action new]\nExec=/elsewhere/other\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(exec_program(c.text), c.program) << c.text;
}

TEST_F(SchemeRegistration, AnInstalledProgramWritesNothing) {
    // An installed tree: the program in bin/ and its resource folder where it looks for it.
    const fs::path program = dir_ / "usr/bin/kovalune";
    write(program, "#!/bin/sh\n");
    fs::create_directories(dir_ / "usr/libexec/kovalune");
    auto done = register_handler(program, files(), false);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, Registration::Installed);
    EXPECT_FALSE(fs::exists(files().entry));
    EXPECT_FALSE(fs::exists(files().mimeapps));
}

// An association of ours in the user's files that leads to no program goes; a sound one, or
// another program's, stays.
TEST_F(SchemeRegistration, AStaleAssociationOfOursIsRemoved) {
    const fs::path here = dir_ / "bin/kovalune";  // a program that is there
    write(here, "#!/bin/sh\n");
    fs::permissions(here, fs::perms::owner_all);
    const std::string ours_default =
        "[Default Applications]\ntext/html=firefox.desktop;\n" + std::string(kOurs) + "\n";
    const std::string others = "[Default Applications]\ntext/html=firefox.desktop;\n";
    const std::string gone_entry = *handler_entry_text("/usr/bin/kovalune-removed");
    const std::string sound_entry = *handler_entry_text(here.string());
    struct Case {
        const char* name;
        std::optional<std::string> user_entry;    // the user's entry of our id
        std::optional<std::string> system_entry;  // the system's, in system/applications
        std::string mimeapps;
        bool entry_removed;
        bool default_removed;
    };
    const Case cases[] = {
        {"a removed package: the user's entry and the default", gone_entry, std::nullopt,
         ours_default, true, true},
        {"a default that names no entry at all", std::nullopt, std::nullopt, ours_default, false,
         true},
        {"the system's entry of a removed program", std::nullopt,
         "[Desktop Entry]\nExec=kovalune-removed %u\n", ours_default, false, true},
        {"the user's entry gone, the installed one there", gone_entry,
         "[Desktop Entry]\nExec=kovalune %u\n", ours_default, true, false},
        {"another program's default: only the entry", gone_entry, std::nullopt,
         "[Default Applications]\nx-scheme-handler/kovalune=other.desktop;\n", true, false},
        {"a sound build-folder association", sound_entry, std::nullopt, ours_default, false, false},
        {"the installed program's default", std::nullopt, "[Desktop Entry]\nExec=kovalune %u\n",
         ours_default, false, false},
        {"nothing of ours", std::nullopt, std::nullopt, others, false, false},
        // `make install PREFIX=~/.local` puts the package's entry into the user's folder.
        {"an installation's entry in the user's folder",
         "[Desktop Entry]\nExec=kovalune-removed %u\n", std::nullopt, ours_default, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "data");
        fs::remove_all(dir_ / "system");
        if (c.user_entry) write(files().entry, *c.user_entry);
        if (c.system_entry)
            write(dir_ / "system/applications" / std::string(kDesktopEntryName), *c.system_entry);
        write(files().mimeapps, c.mimeapps);
        // "kovalune" is found in bin/ by PATH; "kovalune-removed" is nowhere.
        auto stale = remove_stale_association(files(), {dir_ / "nothing", dir_ / "system"},
                                              "relative:" + (dir_ / "bin").string());
        ASSERT_TRUE(stale) << stale.error();
        EXPECT_EQ(stale->has_value(), c.entry_removed || c.default_removed);
        EXPECT_EQ(fs::exists(files().entry), c.user_entry && !c.entry_removed);
        EXPECT_EQ(read_text(files().mimeapps),
                  c.default_removed
                      ? without_application(c.mimeapps, kSchemeType, kDesktopEntryName)
                      : c.mimeapps);
        if (*stale) {
            EXPECT_EQ((*stale)->entry_removed, c.entry_removed);
            EXPECT_EQ((*stale)->default_removed, c.default_removed);
            if (c.entry_removed) {
                EXPECT_EQ((*stale)->program, "/usr/bin/kovalune-removed");
            }
        }
    }
}

// The program from its build folder, started after the package it was registered by went away:
// the stale association goes with one log line, and the program registers itself.
TEST(KeyringSchemeRegistration, AStartRemovesAnAssociationWithARemovedProgram) {
    testing::Machine m;
    const fs::path entry = m.dir / "data/applications" / std::string(kDesktopEntryName);
    const fs::path mimeapps = m.dir / "config/mimeapps.list";
    fs::create_directories(entry.parent_path());
    fs::create_directories(mimeapps.parent_path());
    std::ofstream(entry) << *handler_entry_text("/usr/bin/kovalune-removed");
    std::ofstream(mimeapps) << "[Default Applications]\ntext/html=firefox.desktop;\n"
                            << kOurs << "\n";
    auto env = m.env();
    env["XDG_DATA_DIRS"] = (m.dir / "system-data").string();  // no system entry of ours
    testing::Child first({testing::kProgram, "--headless"}, env, m.dir.path());
    ASSERT_TRUE(testing::eventually(
        [&] { return m.log().find("deep links: kovalune links now open") != std::string::npos; },
        20s))
        << m.log() << first.output();
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(20s), 0) << first.output();

    const std::string log = m.log();
    const std::string line =
        "deep links: removed the association of kovalune links with /usr/bin/kovalune-removed";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
    EXPECT_EQ(read_text(entry), *handler_entry_text(testing::kProgram));
    EXPECT_EQ(read_text(mimeapps),
              "[Default Applications]\ntext/html=firefox.desktop;\n" + std::string(kOurs) + "\n");
}

TEST(SchemeHandler, TheUsersFilesFollowTheXdgFolders) {
    struct Case {
        std::optional<std::string> data, config, home;
        std::optional<HandlerFiles> files;
    };
    const Case cases[] = {
        {"/d", "/c", "/h",
         HandlerFiles{"/d/applications/com.kovalune.desktop.desktop", "/c/mimeapps.list"}},
        {std::nullopt, "relative", "/h",
         HandlerFiles{"/h/.local/share/applications/com.kovalune.desktop.desktop",
                      "/h/.config/mimeapps.list"}},
        {"/d", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        testing::ScopedEnv env;
        env.set("XDG_DATA_HOME", c.data).set("XDG_CONFIG_HOME", c.config).set("HOME", c.home);
        auto files = user_handler_files();
        ASSERT_EQ(files.has_value(), c.files.has_value());
        if (!files) continue;
        EXPECT_EQ(files->entry, c.files->entry);
        EXPECT_EQ(files->mimeapps, c.files->mimeapps);
    }
}

// The keys of a desktop entry's text, one line each.
std::map<std::string, std::string> keys_of(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    return keys;
}

TEST(SchemeHandler, TheUsersEntryIsValidAndSaysWhatTheInstalledOneSays) {
    std::string text = *handler_entry_text("/opt/kovalune/build/kovalune");
    auto installed = keys_of(read_text(fs::path(KV_SOURCE_DIR) / "data" / kDesktopEntryName));
    for (const auto& [key, value] : keys_of(text)) {
        if (key == "Exec") continue;
        EXPECT_EQ(installed[key], value) << key;
    }
    EXPECT_EQ(installed["Exec"], "kovalune %u");

    TempDir dir;
    fs::path entry = dir / std::string(kDesktopEntryName);
    std::ofstream(entry) << text;
    auto checked = platform::run_captured({"/usr/bin/desktop-file-validate", entry.string()}, 30s);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_TRUE(checked->status.success()) << checked->out << checked->err;
    EXPECT_EQ(checked->out.find("error:"), std::string::npos) << checked->out;
    EXPECT_EQ(checked->out.find("warning:"), std::string::npos) << checked->out;
}

}  // namespace
}  // namespace kv::winutil
