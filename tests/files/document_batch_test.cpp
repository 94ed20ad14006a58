// Documents written a batch at a time on a real encrypted store: when a batch is written (by
// count, by time, at the end), one transaction for each, and a writer killed with SIGKILL in
// the middle of a batch (a real second process) leaving whole batches only, a sound database,
// and a next run that reads exactly the files the killed one had not stored.
#include "files/document_batch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "files/walk.h"
#include "store/file_index.h"
#include "support/child.h"
#include "support/store_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DocumentBatchTest : public testing::StoreTest {
  protected:
    fs::path docs() { return dir_.path() / "docs"; }

    void make_documents(int count) {
        for (int i = 0; i < count; ++i) {
            const fs::path file =
                docs() / ("d" + std::to_string(i / 10)) / ("note-" + std::to_string(i) + ".txt");
            fs::create_directories(file.parent_path());
            std::ofstream(file) << "Notes of the planning meeting number " << i
                                << ", with the budget and the roadmap.";
        }
    }

    store::DocumentWrite document(int n) {
        return {"/d/" + std::to_string(n) + ".txt",
                10,
                1'000,
                {"chunk of document " + std::to_string(n)},
                5};
    }

    // Every document row's chunk count matches its chunks, and both integrity checks pass.
    void expect_sound() {
        EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
        exec("INSERT INTO file_chunks_fts(file_chunks_fts) VALUES ('integrity-check')");
        EXPECT_EQ(number("SELECT COUNT(*) FROM files f WHERE chunk_count != "
                         "(SELECT COUNT(*) FROM file_chunks c WHERE c.file_id = f.id)"),
                  0);
        EXPECT_EQ(number("SELECT COUNT(*) FROM file_chunks_fts"),
                  number("SELECT COUNT(*) FROM file_chunks"));
    }

    std::string keyring_entries() {
        std::string out;
        for (const auto& [name, value] : keyring_.entries()) out += name + "\t" + value + "\n";
        return out;
    }

    fs::path tool() { return fs::read_symlink("/proc/self/exe").parent_path() / "kv_index_batch"; }
};

TEST_F(DocumentBatchTest, WrittenWhenFullWhenDueAndWhenFlushed) {
    auto now = std::chrono::steady_clock::time_point{};
    std::vector<size_t> writes;
    files::DocumentBatch batch(
        [&](std::span<const store::DocumentWrite> documents) -> Status {
            writes.push_back(documents.size());
            auto ids = store::add_document_files(store(), documents);
            if (!ids) return fail(ids.error());
            return ok();
        },
        {3, 2s}, [&] { return now; });

    for (int n = 0; n < 4; ++n) ASSERT_TRUE(batch.add(document(n)));
    EXPECT_EQ(writes, (std::vector<size_t>{3}));
    EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 3);

    now += 1'999ms;
    ASSERT_TRUE(batch.write_if_due());
    EXPECT_EQ(batch.pending(), 1u);
    now += 1ms;
    ASSERT_TRUE(batch.add(document(4)));  // the first of the two has waited 2 s
    EXPECT_EQ(writes, (std::vector<size_t>{3, 2}));

    ASSERT_TRUE(batch.add(document(5)));
    ASSERT_TRUE(batch.flush());
    ASSERT_TRUE(batch.flush());  // nothing left: no write
    EXPECT_EQ(writes, (std::vector<size_t>{3, 2, 1}));
    EXPECT_EQ(batch.written(), 6u);
    EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 6);
    expect_sound();
}

TEST_F(DocumentBatchTest, AFailedWriteStoresNoneOfItsBatch) {
    std::vector<store::DocumentWrite> documents{document(1), document(2)};
    ASSERT_TRUE(store::add_document_files(store(), documents));
    // A trigger that refuses the third document's row: the whole batch of two new ones fails.
    exec(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON files WHEN new.path = '/d/4.txt' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    documents = {document(3), document(4)};
    auto failed = store::add_document_files(store(), documents);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("refused"), std::string::npos);
    EXPECT_EQ(rows("SELECT path FROM files ORDER BY path"),
              (std::vector<std::string>{"/d/1.txt", "/d/2.txt"}));
    expect_sound();
}

TEST_F(DocumentBatchTest, TheBulkRunSkipsUnchangedFilesAndStoresTheRest) {
    make_documents(12);
    auto candidates = files::list_candidates({docs().string()});
    ASSERT_EQ(candidates.size(), 12u);
    auto first = files::index_documents(guarded_store(), std::span(candidates).first(5),
                                        files::Readers{}, 7, {2, 1h});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->stored, 5u);
    auto second = files::index_documents(guarded_store(), candidates, files::Readers{}, 8, {4, 1h});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->unchanged, 5u);
    EXPECT_EQ(second->read, 7u);
    EXPECT_EQ(second->stored, 7u);
    EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE chunk_count = 1"), 12);
    EXPECT_EQ(number("SELECT COUNT(*) FROM file_chunks_fts WHERE file_chunks_fts MATCH 'roadmap'"),
              12);
    expect_sound();
}

TEST_F(DocumentBatchTest, AWriterKilledInsideABatchLeavesWholeBatchesAndTheNextRunCompletesTheSet) {
    constexpr int kDocuments = 40;
    constexpr int kBatch = 8;
    make_documents(kDocuments);
    const std::map<std::string, std::optional<std::string>> env{
        {"KV_INDEX_KEYRING", keyring_entries()}};
    {
        testing::Child writer(
            {tool().string(), dir_.path().string(), docs().string(), std::to_string(kBatch), "20"},
            env, dir_.path());
        ASSERT_TRUE(writer.started());
        // Two batches written, then three documents of the third read and kept in memory.
        ASSERT_TRUE(testing::eventually(
            [&] {
                return writer.output().find("read " + std::to_string(2 * kBatch + 3) + "\n") !=
                       std::string::npos;
            },
            30s))
            << writer.output();
        writer.signal(SIGKILL);
        ASSERT_EQ(writer.wait(10s), 128 + SIGKILL);
    }
    const int64_t kept = number("SELECT COUNT(*) FROM files");
    EXPECT_GE(kept, 2 * kBatch);
    EXPECT_LT(kept, kDocuments);
    EXPECT_EQ(kept % kBatch, 0) << "a batch stored in part";
    expect_sound();

    testing::Child next(
        {tool().string(), dir_.path().string(), docs().string(), std::to_string(kBatch), "0"}, env,
        dir_.path());
    ASSERT_EQ(next.wait(60s), 0) << next.output();
    EXPECT_NE(next.output().find("done: " + std::to_string(kept) + " unchanged, " +
                                 std::to_string(kDocuments - kept) + " read"),
              std::string::npos)
        << next.output();
    EXPECT_EQ(number("SELECT COUNT(*) FROM files"), kDocuments);
    EXPECT_EQ(number("SELECT COUNT(DISTINCT path) FROM files"), kDocuments);
    EXPECT_EQ(number("SELECT COUNT(*) FROM file_chunks_fts WHERE file_chunks_fts MATCH 'roadmap'"),
              kDocuments);
    expect_sound();
}

}  // namespace
}  // namespace kv
