// The indexing step on a real store, with the stand-in embedding server (tools/fake_llama_server)
// and an injected clock: its gates, the walk schedule, one file a step newest first, pruning,
// the embedding of chunks and the progress shown; and the folder watcher on real inotify.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/embedding_stand_in.h"
#include "engine/file_indexing.h"
#include "files/files_fixture.h"
#include "files/inotify_watcher.h"
#include "support/log_capture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class IndexStepTest : public testing::EmbeddingStandIn {
  protected:
    IndexStepTest() {
        engine::forget_last_file_walk();
        auto settings = base::lock(state().settings);
        settings->indexFiles = true;
        settings->indexFolders = {folder_.root().string()};
    }

    engine::EngineSources sources() {
        engine::EngineSources s;
        s.on_battery = [this] { return battery_; };
        s.idle_ms = [this] { return idle_; };
        s.now_ms = [] { return int64_t{1'700'000'000'000}; };
        s.monotonic = [this] { return start_ + ahead_; };
        s.sleep = [] {};
        return s;
    }
    Result<bool> step() { return engine::index_files_step(state(), sources()); }
    std::vector<std::string> stored() {
        std::vector<std::string> out;
        auto store = base::lock(state().store);
        auto rows = store->db().prepare("SELECT name FROM files ORDER BY id");
        while (rows && rows->step().value_or(false)) out.push_back(rows->text(0));
        return out;
    }
    int64_t number(const std::string& sql) {
        auto value = base::lock(state().store)->db().query_int64(sql);
        return value && *value ? **value : -1;
    }
    // A text file of 40 characters or more, modified at `mtime_s` seconds since 1970.
    void document(const std::string& name, int mtime_s) {
        const auto path =
            folder_.write(name, "This document is long enough to be indexed: " + name);
        fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                      std::chrono::sys_seconds(std::chrono::seconds(mtime_s))));
    }
    void add_activity(std::string_view status) {
        auto store = base::lock(state().store);
        auto id =
            store->insert_activity("Mail", std::nullopt, "Inbox", std::nullopt, 1'000, "work");
        ASSERT_TRUE(id);
        ASSERT_TRUE(store->add_snapshot(*id, "a snapshot of the inbox", 1'000));
        if (status == "urgent") {
            ASSERT_TRUE(store->mark_activity_urgent(*id));
        }
    }

    testing::FilesFolder folder_;
    bool battery_ = false;
    std::optional<uint64_t> idle_ = 60'000;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration ahead_{};
};

TEST_F(IndexStepTest, GatesHoldTheStepBack) {
    document("a.txt", 1'000);
    struct Case {
        std::string what;
        std::function<void()> set;
    };
    const std::vector<Case> cases = {
        {"on battery", [this] { battery_ = true; }},
        {"24.9 s idle", [this] { idle_ = 24'900; }},
        {"writing", [this] { state().writing = true; }},
        {"a model call", [this] { state().model_in_use = true; }},
        {"indexing off", [this] { base::lock(state().settings)->indexFiles = false; }},
        {"no folder", [this] { base::lock(state().settings)->indexFolders.clear(); }},
    };
    const state::EngineStatus before = engine_.status();
    for (const auto& c : cases) {
        c.set();
        auto did = step();
        ASSERT_TRUE(did) << c.what;
        EXPECT_FALSE(*did) << c.what;
        EXPECT_TRUE(stored().empty()) << c.what;
        EXPECT_EQ(engine_.status(), before) << c.what;
        battery_ = false;
        idle_ = 60'000;
        state().writing = false;
        state().model_in_use = false;
        auto settings = base::lock(state().settings);
        settings->indexFiles = true;
        settings->indexFolders = {folder_.root().string()};
    }
    idle_ = 25'000;
    auto did = step();
    ASSERT_TRUE(did) << did.error();
    EXPECT_TRUE(*did);
    EXPECT_EQ(stored(), (std::vector<std::string>{"a.txt"}));
}

TEST_F(IndexStepTest, UnknownIdleTimeCountsAsAway) {
    document("a.txt", 1'000);
    idle_ = std::nullopt;
    auto did = step();
    ASSERT_TRUE(did) << did.error();
    EXPECT_TRUE(*did);
}

TEST_F(IndexStepTest, PendingActivitiesHoldItBackButUrgentOnesDoNot) {
    document("a.txt", 1'000);
    add_activity("urgent");
    auto did = step();
    ASSERT_TRUE(did) << did.error();
    EXPECT_TRUE(*did);
    document("b.txt", 2'000);
    state().files_rescan->store(true);
    add_activity("pending");
    did = step();
    ASSERT_TRUE(did);
    EXPECT_FALSE(*did);
    EXPECT_EQ(stored(), (std::vector<std::string>{"a.txt"}));
}

TEST_F(IndexStepTest, TenFilesInTenStepsNewestFirstThenVectors) {
    for (int i = 0; i < 10; ++i) document("f" + std::to_string(i) + ".txt", 1'000 + i * 10);
    for (int i = 0; i < 10; ++i) {
        auto did = step();
        ASSERT_TRUE(did) << did.error();
        EXPECT_TRUE(*did);
    }
    EXPECT_EQ(stored(),
              (std::vector<std::string>{"f9.txt", "f8.txt", "f7.txt", "f6.txt", "f5.txt", "f4.txt",
                                        "f3.txt", "f2.txt", "f1.txt", "f0.txt"}));
    EXPECT_EQ(number("SELECT COUNT(*) FROM file_vectors"), 10);
    const auto sent = llama_.requests_to("/v1/embeddings");
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent[0].dump().find("search_document: f9.txt"), std::string::npos);
    auto idle = step();
    ASSERT_TRUE(idle);
    EXPECT_FALSE(*idle);
    const state::EngineStatus status = engine_.status();
    EXPECT_EQ(status.files_indexed, 10);
    EXPECT_EQ(status.files_pending, 0);
    EXPECT_EQ(status.files_detail, "up to date");
}

TEST_F(IndexStepTest, WalksAtStartThenHalfHourlyOrWhenFlagged) {
    document("a.txt", 1'000);
    ASSERT_TRUE(step());
    *base::lock(state().watcher) = nullptr;  // only the clock decides below
    document("b.txt", 2'000);
    ahead_ = 10min;
    ASSERT_TRUE(step());
    EXPECT_EQ(stored(), (std::vector<std::string>{"a.txt"}));
    ahead_ = 30min;
    ASSERT_TRUE(step());
    EXPECT_EQ(stored(), (std::vector<std::string>{"a.txt"}));
    ahead_ = 30min + 1s;
    ASSERT_TRUE(step());
    EXPECT_EQ(stored(), (std::vector<std::string>{"a.txt", "b.txt"}));
    document("c.txt", 3'000);
    state().files_rescan->store(true);
    ASSERT_TRUE(step());
    EXPECT_EQ(stored().size(), 3u);
}

TEST_F(IndexStepTest, UnchangedFilesAreNotReadAgainAndDeletedOnesArePruned) {
    document("keep.txt", 1'000);
    document("gone.txt", 2'000);
    ASSERT_TRUE(step());
    ASSERT_TRUE(step());
    const int64_t indexed = number("SELECT COUNT(*) FROM files");
    EXPECT_EQ(indexed, 2);
    fs::remove(folder_.root() / "gone.txt");
    testing::LogCapture log;
    state().files_rescan->store(true);
    auto did = step();
    ASSERT_TRUE(did) << did.error();
    EXPECT_FALSE(*did);  // nothing left to read
    EXPECT_EQ(stored(), (std::vector<std::string>{"keep.txt"}));
    EXPECT_EQ(log.matching("files: removed 1 deleted files from the index").size(), 1u);
    // Touching a file queues it again.
    document("keep.txt", 5'000);
    state().files_rescan->store(true);
    did = step();
    ASSERT_TRUE(did);
    EXPECT_TRUE(*did);
    EXPECT_EQ(number("SELECT mtime FROM files"), 5'000'000);
}

TEST_F(IndexStepTest, DocumentsWithoutTextAreStoredEmptyOnce) {
    folder_.write("short.txt", "too short");
    auto did = step();
    ASSERT_TRUE(did);
    EXPECT_TRUE(*did);
    EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE status = 'empty' AND chunk_count = 0"), 1);
    state().files_rescan->store(true);
    did = step();
    ASSERT_TRUE(did);
    EXPECT_FALSE(*did);
}

TEST_F(IndexStepTest, TheDataFolderIsNeverIndexed) {
    base::lock(state().settings)->indexFolders = {state().db_path.parent_path().string()};
    const auto data = state().db_path.parent_path();
    std::ofstream(data / "notes.txt")
        << "A long enough text that lies in the program's own data folder.";
    auto did = step();
    ASSERT_TRUE(did) << did.error();
    EXPECT_FALSE(*did);
    EXPECT_TRUE(stored().empty());
}

class FolderWatcherTest : public ::testing::Test {
  protected:
    bool raised_within(std::chrono::milliseconds limit) {
        for (auto waited = 0ms; waited < limit; waited += 10ms) {
            if (flag_->load()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return flag_->load();
    }
    testing::FilesFolder folder_;
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(FolderWatcherTest, ChangesRaiseTheFlagReadsAndTheDataFolderDoNot) {
    const auto existing = folder_.write("docs/sub/old.txt", "old text");
    folder_.write("docs/data/memory.db", "db");
    auto watcher = files::watch_folders({(folder_.root() / "docs").string()}, flag_,
                                        {folder_.root() / "docs/data"});
    ASSERT_TRUE(watcher);

    {
        std::ifstream in(existing);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, "old text");
    }
    std::ofstream(folder_.root() / "docs/data/memory.db", std::ios::app) << "more";
    folder_.write("docs/.hidden-note.txt", "x");
    // No event of these may arrive; give them the time that the writes below take to arrive.
    EXPECT_FALSE(raised_within(300ms));

    folder_.write("docs/sub/new.txt", "new");
    EXPECT_TRUE(raised_within(5s));
    flag_->store(false);
    fs::create_directories(folder_.root() / "docs/made/later");
    EXPECT_TRUE(raised_within(5s));
    flag_->store(false);
    std::this_thread::sleep_for(
        100ms);  // the new folders' watches are added on the watcher's thread
    flag_->store(false);
    folder_.write("docs/made/later/n.txt", "n");
    EXPECT_TRUE(raised_within(5s));
}

}  // namespace
}  // namespace kv
