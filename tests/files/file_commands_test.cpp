// The file commands on a real store: the statistics with indexing off, listing and searching
// limits, a blank search, the rescan request, 250 scans in one call, and the files the user
// saves (their names kept inside their folders, the image data of a data URL).
#include "commands/file_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "capture/capture_loop.h"
#include "engine/engine_state.h"
#include "support/child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class FileCommandsTest : public ::testing::Test {
  protected:
    state::AppState& state() { return engine_.state(); }
    void add(const std::string& path, std::vector<std::string> chunks, int64_t mtime) {
        ASSERT_TRUE(base::lock(state().store)->add_document_file(path, 1, mtime, chunks, 9));
    }
    testing::EngineState engine_;
    testing::TempDir home_;
};

TEST_F(FileCommandsTest, StatsListFoldersOnlyWhileIndexingIsOn) {
    add("/d/a.pdf", {"alpha"}, 1);
    {
        auto settings = base::lock(state().settings);
        settings->indexFolders = {"/d"};
        settings->indexFiles = false;
    }
    base::lock(state().engine_status)->files_detail = "up to date";
    auto off = commands::file_stats(state());
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->folders.empty());
    EXPECT_EQ(off->stats.files, 1);
    base::lock(state().settings)->indexFiles = true;
    auto on = commands::file_stats(state());
    ASSERT_TRUE(on);
    std::string out;
    json::Writer w(out);
    commands::write_json(w, *on);
    EXPECT_EQ(
        out,
        R"({"files":1,"chunks":1,"unembedded":1,"lastIndexedAt":9,"byExt":[["pdf",1]],"folders":["/d"],)"
        R"("pending":0,"detail":"up to date"})");
}

TEST_F(FileCommandsTest, ListingAndSearchingLimits) {
    for (int i = 0; i < 45; ++i)
        add("/d/report-" + std::to_string(i) + ".txt", {"quarterly report"}, i);
    auto listed = commands::list_files(state(), std::nullopt);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 40u);
    EXPECT_EQ(listed->front().name, "report-44.txt");
    auto searched = commands::search_files(state(), "  quarterly  ", std::nullopt);
    ASSERT_TRUE(searched) << searched.error();
    EXPECT_EQ(searched->size(), 20u);
    auto blank = commands::search_files(state(), " \t ", 5);
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->empty());
}

TEST_F(FileCommandsTest, ReindexRaisesTheRescanAndWakeFlags) {
    state().files_rescan->store(false);
    commands::reindex_files(state());
    EXPECT_TRUE(state().files_rescan->load());
    EXPECT_TRUE(state().engine_wake->load());
}

TEST_F(FileCommandsTest, AtMostTwoHundredScansPerCall) {
    std::vector<std::string> paths(200, "/nowhere/anim.gif");
    const auto results = commands::import_scans(state(), paths);
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 200u);
    EXPECT_EQ(results->back().error, "Not an image or a PDF.");
    EXPECT_TRUE(state().engine_wake->load());

    // One more is refused whole: no result stands for a scan that was never looked at.
    state().engine_wake->store(false);
    paths.emplace_back("/nowhere/one-more.png");
    const auto refused = commands::import_scans(state(), paths);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "At most 200 scans can be given at once; 201 were given.");
    EXPECT_FALSE(state().engine_wake->load());
}

TEST_F(FileCommandsTest, NotesKeepTheirNameRulesAndFolders) {
    testing::ScopedEnv env("XDG_DOWNLOAD_DIR", (home_ / "Downloads").string());
    env.set("HOME", home_.path().string());
    struct Case {
        std::string name, file;
    };
    for (const auto& c : std::vector<Case>{{"Q3 / plan: draft", "Q3 plan draft.md"},
                                           {"///", "Kovalune.md"},
                                           {"../../etc/passwd", "etc passwd.md"},
                                           {std::string(100, 'n'), std::string(80, 'n') + ".md"}}) {
        auto path = commands::save_markdown(state(), c.name, "# text");
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, (home_ / "Downloads" / c.file).string()) << c.name;
    }
    base::lock(state().settings)->markdownFolder = "  " + (home_ / "notes").string() + " ";
    auto path = commands::save_markdown(state(), "Plan", "body");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (home_ / "notes/Kovalune/Notes/Plan.md").string());
    std::ifstream in(*path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "body");
}

TEST_F(FileCommandsTest, SavedFilesNeverWriteOverOrThroughWhatIsThere) {
    const fs::path downloads = home_ / "Downloads";
    const fs::path desktop = home_ / "Desktop";
    const fs::path outside = home_ / "elsewhere";
    for (const fs::path& folder : {downloads, desktop, outside}) fs::create_directories(folder);
    testing::ScopedEnv env("XDG_DOWNLOAD_DIR", downloads.string());
    env.set("XDG_DESKTOP_DIR", desktop.string()).set("HOME", home_.path().string());
    std::ofstream(downloads / "Precious.md") << "the user's own notes";
    std::ofstream(outside / "secret.txt") << "kept";
    fs::create_symlink(outside / "secret.txt", downloads / "Planted.md");
    fs::create_symlink(outside / "new.png", desktop / "Planted.png");
    ASSERT_EQ(::mkfifo((downloads / "Pipe.md").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((desktop / "Pipe.png").c_str(), 0600), 0);

    struct Case {
        std::string what, name;
        fs::path written;
    };
    const Case cases[] = {
        {"note", "Precious", downloads / "Precious (2).md"},
        {"note", "Precious", downloads / "Precious (3).md"},
        {"note", "Planted", downloads / "Planted (2).md"},
        {"note", "Pipe", downloads / "Pipe (2).md"},
        {"picture", "Planted", desktop / "Planted (2).png"},
        {"picture", "Pipe", desktop / "Pipe (2).png"},
    };
    for (const Case& c : cases) {
        auto path = c.what == "note" ? commands::save_markdown(state(), c.name, "new text")
                                     : commands::save_png(c.name, "data:image/png;base64,aGk=");
        ASSERT_TRUE(path) << c.name << ": " << path.error();
        EXPECT_EQ(*path, c.written.string());
        EXPECT_EQ(testing::read_text(c.written), c.what == "note" ? "new text" : "hi");
    }
    EXPECT_EQ(testing::read_text(downloads / "Precious.md"), "the user's own notes");
    EXPECT_EQ(testing::read_text(outside / "secret.txt"), "kept");
    EXPECT_FALSE(fs::exists(outside / "new.png"));
}

TEST(DataUrl, TheImageDataBetweenTheCommas) {
    struct Case {
        std::string url;
        std::optional<std::string> bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"data:image/png;base64,aGk=", "hi", ""},
        {"data:image/png;base64,aG\nk=\r\n", "hi", ""},
        {"data:image/png;base64,aGk=,ignored!", "hi", ""},
        {"data:image/png;base64,aGk!", std::nullopt, "could not read the image"},
        {"no comma here", std::nullopt, "not an image"},
        {"x,YWJj", "abc", ""},
    };
    for (const auto& c : cases) {
        auto got = commands::data_url_bytes(c.url);
        if (c.bytes) {
            ASSERT_TRUE(got) << c.url;
            EXPECT_EQ(*got, *c.bytes) << c.url;
        } else {
            ASSERT_FALSE(got) << c.url;
            EXPECT_EQ(got.error(), c.error) << c.url;
        }
    }
}

TEST(SavePng, OnTheDesktopUnderItsCleanName) {
    testing::TempDir home;
    fs::create_directories(home / "Desktop");
    testing::ScopedEnv env("XDG_DESKTOP_DIR", std::nullopt);
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    auto path = commands::save_png("Chart: May", "data:image/png;base64,aGk=");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (home / "Desktop/Chart- May.png").string());
    auto climbing = commands::save_png("../../x", "data:image/png;base64,aGk=");
    ASSERT_TRUE(climbing);
    EXPECT_EQ(fs::path(*climbing).parent_path(), home / "Desktop");
    env.set("HOME", std::nullopt);
    auto homeless = commands::save_png("x", "data:,aGk=");
    ASSERT_FALSE(homeless);
    EXPECT_EQ(homeless.error(), "no home folder");
}

TEST_F(FileCommandsTest, CaptureReadsADocumentWindowFromTheIndex) {
    add("/d/Q3 plan.pdf", {"The plan for the third quarter", "Hiring and budgets"}, 5);
    auto sources = capture::system_sources([] { return false; });
    auto found = sources.indexed_file(*base::lock(state().store), "Q3 plan.pdf", 12'000);
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->path, "/d/Q3 plan.pdf");
    EXPECT_EQ((*found)->text, "The plan for the third quarter\nHiring and budgets\n");
}

}  // namespace
}  // namespace kv
