// The installed tree (`make install`, which runs `cmake --install` on the build folder) and the
// Debian package (`make package`, CPack) of this build, laid out in temporary folders: the
// program, its helpers where it looks for them, the desktop entry, the icons and the AppStream
// description, checked with Debian's own validators.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "engine/model_catalogue.h"
#include "engine/speech_model.h"
#include "platform/install_layout.h"
#include "platform/process.h"
#include "runtime/real_llama.h"
#include "support/child.h"
#include "support/desktop_probe.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// The files of a tree installed with the prefix /usr, relative to DESTDIR.
std::set<std::string> expected_files() {
    std::set<std::string> files = {
        "usr/bin/kovalune",
        "usr/lib/kovalune/libkovalune-desktop.so",
        "usr/share/applications/com.kovalune.desktop.desktop",
        "usr/share/icons/hicolor/scalable/apps/com.kovalune.desktop.svg",
        "usr/share/metainfo/com.kovalune.desktop.metainfo.xml",
    };
    for (int size : kIconSizes)
        files.insert("usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                     std::to_string(size) + "/apps/com.kovalune.desktop.png");
    // Every helper of ours that tools/ builds: in the resource folder's "audio", the MCP
    // helper in its "mcp".
    for (const auto& tool : fs::directory_iterator(fs::path(KV_SOURCE_DIR) / "tools")) {
        std::string name = tool.path().stem().string();
        if (!name.starts_with("kovalune-")) continue;
        files.insert("usr/libexec/kovalune/" +
                     std::string(name == "kovalune-mcp" ? "mcp/" : "audio/") + name);
    }
    // The local model server and the speech program that `make deps` built.
    files.insert("usr/libexec/kovalune/llama/llama-server");
    files.insert("usr/libexec/kovalune/whisper/whisper-cli");
    return files;
}

std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

platform::Captured run(const std::vector<std::string>& argv,
                       std::chrono::milliseconds limit = 60s) {
    auto ran = platform::run_captured(argv, limit);
    EXPECT_TRUE(ran) << argv[0] << ": " << (ran ? "" : ran.error());
    if (!ran) return {};
    EXPECT_TRUE(ran->status.success())
        << argv[0] << " " << argv[1] << ": " << ran->status.describe() << "\n"
        << ran->out << ran->err;
    return *ran;
}

// The width and height in a PNG file's header.
std::pair<int, int> png_size(const fs::path& file) {
    std::string head = testing::read_text(file).substr(0, 24);
    if (head.size() < 24 || head.substr(1, 3) != "PNG") return {0, 0};
    auto be32 = [&](size_t at) {
        int v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(head[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

// The installed tree as `make install` lays it out: stripped.
void install_into(const fs::path& destdir, const std::string& prefix) {
    run({"/usr/bin/env", "DESTDIR=" + destdir.string(), "cmake", "--install", KV_BUILD_DIR,
         "--prefix", prefix, "--strip"},
        180s);
}

// The names of a program's or library's ELF sections.
std::set<std::string> sections_of(const fs::path& file) {
    std::set<std::string> names;
    std::istringstream table(run({"/usr/bin/readelf", "-S", "-W", file.string()}).out);
    for (std::string line; std::getline(table, line);) {
        auto open = line.find("] ");
        if (line.find('[') == std::string::npos || open == std::string::npos) continue;
        std::istringstream fields(line.substr(open + 2));
        std::string name;
        if (fields >> name) names.insert(name);
    }
    return names;
}

class InstallTree : public ::testing::Test {
  protected:
    void SetUp() override { install_into(dir_ / "root", "/usr"); }
    fs::path root() const { return dir_ / "root"; }
    testing::TempDir dir_;
};

TEST_F(InstallTree, HoldsTheProgramItsHelpersWhereItLooksAndItsDesktopFiles) {
    EXPECT_EQ(files_under(root()), expected_files());
    // The program finds the resource folder of the tree it lies in.
    EXPECT_EQ(platform::resource_dir_for(root() / "usr/bin/kovalune"),
              root() / "usr/libexec/kovalune");
    // It loads its desktop module from the tree's lib/kovalune, every symbol bound, before it
    // finds that the display does not answer.
    const std::string display = testing::display_without_server();
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    testing::Child installed({(root() / "usr/bin/kovalune").string()},
                             {{"DISPLAY", display},
                              {"XDG_DATA_HOME", (dir_ / "data").string()},
                              {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                              {"XDG_RUNTIME_DIR", (dir_ / "run").string()}},
                             dir_.path());
    EXPECT_TRUE(testing::eventually(
        [&] { return installed.output().find("running headless") != std::string::npos; }, 30s))
        << installed.output();
    EXPECT_NE(installed.output().find("kovalune: cannot open the X display " + display + ";"),
              std::string::npos)
        << installed.output();
    for (const auto& file : expected_files()) {
        bool program = file.starts_with("usr/bin/") || file.starts_with("usr/libexec/");
        auto perms = fs::status(root() / file).permissions();
        EXPECT_EQ((perms & fs::perms::others_exec) != fs::perms::none, program) << file;
    }
    for (int size : kIconSizes) {
        std::string folder = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(
            png_size(root() / "usr/share/icons/hicolor" / folder / "apps/com.kovalune.desktop.png"),
            std::pair(size, size))
            << folder;
    }
}

// The answers in a headless host journal to the command `command`.
std::vector<nlohmann::json> answers_of(const fs::path& journal, std::string_view command) {
    std::vector<nlohmann::json> out;
    std::istringstream in(testing::read_text(journal));
    for (std::string line; std::getline(in, line);) {
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_object() && entry.value("op", "") == "answer" &&
            entry.value("cmd", "") == command)
            out.push_back(entry);
    }
    return out;
}

// The installed program on its own: its local model server, its speech program and its helpers
// come from the tree it was installed into, and never from the build that made it.
class KeyringInstallTree : public InstallTree {};

TEST_F(KeyringInstallTree, TheInstalledProgramRunsWhatItCarriesAndNothingOfTheBuild) {
    auto models = testing::tiny_models();
    ASSERT_TRUE(models) << models.error();
    const fs::path program = root() / "usr/bin/kovalune";
    const fs::path resources = root() / "usr/libexec/kovalune";
    const fs::path data = dir_ / "data/com.kovalune.desktop";
    // Model files where a user's would be; the speech models only need to be there.
    fs::create_directories(data / "models");
    for (std::string_view chat : {engine::kSmallChatModel, engine::kLargeChatModel})
        fs::copy_file(models->chat, data / "models" / std::string(chat));
    fs::copy_file(models->embed, data / "models" / std::string(engine::kEmbeddingModel));
    for (std::string_view speech : {engine::kSmallSpeechModel, engine::kLargeSpeechModel})
        std::ofstream(data / "models" / std::string(speech)) << "model";
    // Decoys where a program run from a build folder looks for llama-server: the folders three
    // and four levels above the program. Run, they leave a mark.
    const fs::path mark = dir_ / "decoy-ran";
    for (const fs::path& folder : {root() / "llama", dir_ / "llama"}) {
        fs::create_directories(folder);
        std::ofstream(folder / "llama-server")
            << "#!/bin/sh\ntouch '" << mark.string() << "'\nexec sleep 30\n";
        fs::permissions(folder / "llama-server", fs::perms::owner_all);
    }

    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path journal = dir_ / "journal.jsonl";
    const fs::path calls = dir_ / "calls.jsonl";
    std::ofstream(calls).flush();
    auto call = [&](std::string_view command) {
        std::ofstream(calls, std::ios::app)
            << nlohmann::json{{"cmd", command}, {"args", nlohmann::json::object()}}.dump() << "\n";
    };
    // No PATH folder holds a companion: what runs is the tree's own.
    testing::Child installed({program.string(), "--headless", "--host-journal", journal.string(),
                              "--host-calls", calls.string()},
                             {{"XDG_DATA_HOME", (dir_ / "data").string()},
                              {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                              {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                              {"PATH", "/usr/bin:/bin"}},
                             dir_.path());
    auto log = [&] { return testing::read_text(data / "kovalune.log"); };
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(data / "memory.db"); }, 20s))
        << installed.output();
    // A question needs the local model server: the running copy starts the tree's own.
    testing::Child ask({program.string(), "--ask", "the acme tender"},
                       {{"XDG_DATA_HOME", (dir_ / "data").string()},
                        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                        {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                        {"PATH", "/usr/bin:/bin"}},
                       dir_.path());
    EXPECT_EQ(ask.wait(150s), 0) << ask.output();
    EXPECT_NE(ask.output().find("The answer will be written to " + (data / "asks").string()),
              std::string::npos)
        << ask.output();
    EXPECT_EQ(ask.output().find("ERROR:"), std::string::npos) << ask.output() << log();
    EXPECT_NE(log().find("ready on port"), std::string::npos) << log();
    EXPECT_FALSE(platform::processes_with_exe(resources / "llama/llama-server").empty()) << log();
    EXPECT_FALSE(fs::exists(mark)) << "a decoy of the build's folders ran";
    // Its package's desktop entry handles its links: nothing is written into the user's files.
    EXPECT_FALSE(fs::exists(dir_ / "config/mimeapps.list"));
    EXPECT_FALSE(fs::exists(dir_ / "data/applications"));

    // The speech program and the recorder helper are found in the tree.
    auto detail = [&](size_t n) -> std::string {
        call("recording_status");
        if (!testing::eventually(
                [&] { return answers_of(journal, "recording_status").size() == n; }, 10s))
            return "no answer";
        return answers_of(journal, "recording_status").back()["value"].value("detailReady", "");
    };
    EXPECT_EQ(detail(1), "ready") << log();
    // Without the tree's own helper there is none: the build folder's is not the installed
    // program's to run.
    ASSERT_TRUE(fs::is_regular_file(fs::path(KV_BUILD_DIR) / "kovalune-audio"));
    fs::remove(resources / "audio/kovalune-audio");
    EXPECT_EQ(detail(2), engine::kAudioHelperMissing);

    installed.signal(SIGTERM);
    EXPECT_EQ(installed.wait(30s), 0) << installed.output();
}

TEST_F(InstallTree, ItsProgramsAreStripped) {
    std::vector<fs::path> binaries = {root() / "usr/bin/kovalune",
                                      root() / "usr/lib/kovalune/libkovalune-desktop.so"};
    for (const auto& tool : fs::directory_iterator(root() / "usr/libexec/kovalune/audio"))
        binaries.push_back(tool.path());
    for (const auto& binary : binaries) {
        auto sections = sections_of(binary);
        ASSERT_TRUE(sections.contains(".text")) << binary;
        EXPECT_FALSE(sections.contains(".symtab")) << binary;
        EXPECT_FALSE(sections.contains(".debug_info")) << binary;
    }
    // The desktop module binds to the program's own symbols, which stripping keeps.
    EXPECT_TRUE(sections_of(root() / "usr/bin/kovalune").contains(".dynsym"));
}

// The entry starts the program of the prefix it was installed with, by its full path: also a
// prefix that PATH does not name.
TEST_F(InstallTree, TheDesktopEntryStartsTheInstalledProgramByItsPath) {
    struct Case {
        std::string prefix;
        std::string exec;
    };
    const Case cases[] = {
        {"/usr", "Exec=/usr/bin/kovalune %u"},
        {"/opt/kovalune", "Exec=/opt/kovalune/bin/kovalune %u"},
        {"/home/ada/my apps", "Exec=\"/home/ada/my apps/bin/kovalune\" %u"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path destdir =
            c.prefix == "/usr" ? root() : dir_ / ("root-" + std::to_string(++n));
        if (c.prefix != "/usr") install_into(destdir, c.prefix);
        const fs::path entry = destdir / fs::path(c.prefix).relative_path() /
                               "share/applications/com.kovalune.desktop.desktop";
        std::vector<std::string> execs;
        std::istringstream lines(testing::read_text(entry));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("Exec=")) execs.push_back(line);
        EXPECT_EQ(execs, std::vector<std::string>{c.exec}) << entry;
        EXPECT_TRUE(
            fs::is_regular_file(destdir / fs::path(c.prefix).relative_path() / "bin/kovalune"));
        auto checked = run({"/usr/bin/desktop-file-validate", entry.string()});
        EXPECT_EQ(checked.out.find("error:"), std::string::npos) << checked.out;
    }
}

TEST_F(InstallTree, TheDesktopEntryAndTheAppStreamDescriptionPassTheirValidators) {
    auto entry = run({"/usr/bin/desktop-file-validate",
                      (root() / "usr/share/applications/com.kovalune.desktop.desktop").string()});
    // Hints are allowed: both main categories are asked for on purpose.
    EXPECT_EQ(entry.out.find("error:"), std::string::npos) << entry.out;
    EXPECT_EQ(entry.out.find("warning:"), std::string::npos) << entry.out;

    fs::path metainfo = root() / "usr/share/metainfo/com.kovalune.desktop.metainfo.xml";
    auto description =
        run({"/usr/bin/appstreamcli", "validate", "--no-net", "--pedantic", metainfo.string()});
    EXPECT_NE(description.out.find("Validation was successful"), std::string::npos)
        << description.out;
    // The release it describes is this build's.
    EXPECT_NE(testing::read_text(metainfo).find("<release version=\"" KV_VERSION "\""),
              std::string::npos);
}

TEST_F(InstallTree, ThePackageHoldsTheSameFilesAndNamesWhatTheProgramNeeds) {
    fs::path out = dir_ / "package";
    run({"/usr/bin/env", "cpack", "-G", "DEB", "-B", out.string(), "--config",
         (fs::path(KV_BUILD_DIR) / "CPackConfig.cmake").string()},
        180s);
    std::string arch = run({"/usr/bin/dpkg", "--print-architecture"}).out;
    if (!arch.empty()) arch.pop_back();
    fs::path deb = out / ("kovalune_" KV_VERSION "_" + arch + ".deb");
    ASSERT_TRUE(fs::is_regular_file(deb)) << deb;

    // "-rwxr-xr-x root/root 4434104 2026-12-27 02:08 ./usr/bin/kovalune": files only. Where
    // the package carries llama-server and whisper-cli built for any x86-64 (make package),
    // their shared libraries lie beside them: those are the only files more.
    std::set<std::string> files;
    std::map<std::string, std::set<std::string>> libraries;
    std::istringstream contents(run({"/usr/bin/dpkg-deb", "--contents", deb.string()}).out);
    for (std::string line; std::getline(contents, line);) {
        if (line.starts_with("d")) continue;
        std::string file = line.substr(line.find("./") + 2);
        fs::path path(file);
        if (path.filename().string().starts_with("lib") &&
            path.parent_path().parent_path() == "usr/libexec/kovalune") {
            EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
            libraries[path.parent_path().filename().string()].insert(path.filename().string());
        } else {
            files.insert(file);
        }
    }
    EXPECT_EQ(files, expected_files());
    for (const auto& [folder, names] : libraries) {
        EXPECT_TRUE(folder == "llama" || folder == "whisper") << folder;
        // The base library, and a CPU kernel for the plain x86-64 among the variants.
        EXPECT_TRUE(names.contains("libggml-base.so.0")) << folder;
        EXPECT_TRUE(names.contains("libggml-cpu-x64.so")) << folder;
    }

    auto fields =
        run({"/usr/bin/dpkg-deb", "--field", deb.string(), "Package", "Version", "Depends"}).out;
    EXPECT_NE(fields.find("Package: kovalune\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("Version: " KV_VERSION "\n"), std::string::npos) << fields;
    for (const char* needed : {"xdg-utils", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsecret-1-0",
                               "libayatana-appindicator3-1"})
        EXPECT_NE(fields.find(needed), std::string::npos) << needed << "\n" << fields;
}

}  // namespace
}  // namespace kv
