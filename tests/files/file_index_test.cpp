// The file index's tables on a real encrypted store: writing documents (ids and chunks kept
// or replaced, redaction with the hash taken before it), the prefix removals, the readers,
// and the vectors with a loaded index.
#include "store/file_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/hash.h"
#include "store/knowledge_records.h"
#include "store/result_records.h"
#include "support/store_fixture.h"

namespace kv {
namespace {

using Chunks = std::vector<std::string>;

class FileIndexTest : public testing::StoreTest {
  protected:
    int64_t add(const std::string& path, const Chunks& chunks, int64_t mtime = 1'000,
                int64_t size = 10) {
        auto id = store().add_document_file(path, size, mtime, chunks, 5'000);
        EXPECT_TRUE(id) << id.error();
        return id.value_or(0);
    }
    std::vector<std::string> chunk_ids(int64_t file) {
        return rows("SELECT id || ':' || ord FROM file_chunks WHERE file_id = " +
                    std::to_string(file) + " ORDER BY ord");
    }
    int64_t fts(const std::string& match) {
        return number("SELECT COUNT(*) FROM file_chunks_fts WHERE file_chunks_fts MATCH '" + match +
                      "'");
    }
};

TEST_F(FileIndexTest, SameChunksKeepIdsAndVectorsWhileTheRowIsUpdated) {
    const int64_t id = add("/d/a.txt", {"alpha one", "beta two"});
    const auto before = chunk_ids(id);
    const int64_t first = std::stoll(before[0]);
    ASSERT_TRUE(store().put_file_vector(first, std::vector<float>{1, 0}));

    auto again = store().upsert_file("/d/a.txt", "renamed", "md", 99, 2'000,
                                     Chunks{"alpha one", "beta two"}, 7'000);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, id);
    EXPECT_EQ(chunk_ids(id), before);
    EXPECT_EQ(number("SELECT COUNT(*) FROM file_vectors"), 1);
    EXPECT_EQ(text("SELECT name || '|' || ext || '|' || size || '|' || mtime || '|' || indexed_at "
                   "FROM files"),
              "renamed|md|99|2000|7000");
}

TEST_F(FileIndexTest, ChangedTextReplacesEveryChunk) {
    const int64_t id = add("/d/a.txt", {"alpha one", "beta two"});
    const auto before = chunk_ids(id);
    ASSERT_TRUE(store().put_file_vector(std::stoll(before[0]), std::vector<float>{1, 0}));
    EXPECT_EQ(add("/d/a.txt", {"gamma three"}), id);
    const auto after = chunk_ids(id);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].ends_with(":0"));
    EXPECT_EQ(text("SELECT text FROM file_chunks"), "gamma three");
    EXPECT_EQ(number("SELECT COUNT(*) FROM file_vectors"), 0);
    EXPECT_EQ(fts("alpha"), 0);
    EXPECT_EQ(fts("gamma"), 1);
}

TEST_F(FileIndexTest, NoChunksStoresAnEmptyDocument) {
    const int64_t id = add("/d/a.txt", {"alpha"});
    add("/d/a.txt", {});
    EXPECT_EQ(text("SELECT status || '|' || chunk_count || '|' || text_hash FROM files"),
              "empty|0|" + store::sha256_hex(""));
    EXPECT_TRUE(chunk_ids(id).empty());
}

TEST_F(FileIndexTest, ChunkListsJoiningToTheSameTextCountAsUnchanged) {
    const int64_t id = add("/d/a.txt", {"line one\nline two"});
    const auto before = chunk_ids(id);
    add("/d/a.txt", {"line one", "line two"});
    EXPECT_EQ(chunk_ids(id), before);
    EXPECT_EQ(number("SELECT chunk_count FROM files"), 2);
}

TEST_F(FileIndexTest, PrivateKeysAreRedactedButTheHashIsOfTheRawText) {
    const std::string raw =
        "keys:\n-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA\n-----END RSA PRIVATE "
        "KEY-----\nend";
    add("/d/keys.txt", {raw});
    const std::string stored = text("SELECT text FROM file_chunks");
    EXPECT_EQ(stored.find("MIIEpAIBAAKCAQEA"), std::string::npos);
    EXPECT_NE(stored.find("[redacted private key]"), std::string::npos);
    EXPECT_EQ(text("SELECT text_hash FROM files"), store::sha256_hex(raw));
    auto unchanged = store().file_text_unchanged("/d/keys.txt", store::sha256_hex(raw));
    ASSERT_TRUE(unchanged);
    EXPECT_TRUE(*unchanged);
}

TEST(DocumentNameAndExt, FromThePathsLastComponent) {
    struct Case {
        std::string path, name, ext;
    };
    const std::vector<Case> cases = {
        {"/docs/Report.PDF", "Report.PDF", "pdf"},
        {"/docs/.env", ".env", ""},
        {"/docs/Makefile", "Makefile", ""},
        {"/docs/archive.tar.GZ", "archive.tar.GZ", "gz"},
        {"/docs/bad\xff.txt", "bad\xEF\xBF\xBD.txt", "txt"},
        {"/", "/", ""},
    };
    for (const auto& c : cases) {
        const auto [name, ext] = store::document_name_and_ext(c.path);
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
    }
}

TEST_F(FileIndexTest, UnchangedChecksNeedTheExactRow) {
    add("/d/a.txt", {"x"}, 1'000, 10);
    struct Case {
        std::string path;
        int64_t size, mtime;
        bool unchanged;
    };
    for (const auto& c : std::vector<Case>{{"/d/a.txt", 10, 1'000, true},
                                           {"/d/a.txt", 11, 1'000, false},
                                           {"/d/a.txt", 10, 1'001, false},
                                           {"/d/A.txt", 10, 1'000, false}}) {
        auto got = store().file_unchanged(c.path, c.size, c.mtime);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.unchanged) << c.path << " " << c.size << " " << c.mtime;
    }
}

TEST_F(FileIndexTest, PruneDeletesOnlyMissingRowsUnderTheRoots) {
    add("/Docs/a.txt", {"a"});
    add("/Docs2/b.txt", {"b"});
    add("/Other/c.txt", {"c"});
    add("notion://page", {"n"});
    auto none = store().prune_missing_files({}, std::vector<std::string>{});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0);
    auto pruned = store().prune_missing_files({"/Docs/a.txt"}, std::vector<std::string>{"/Docs"});
    ASSERT_TRUE(pruned);
    EXPECT_EQ(*pruned, 1);  // /Docs2/b.txt begins with /Docs
    EXPECT_EQ(rows("SELECT path FROM files ORDER BY path"),
              (std::vector<std::string>{"/Docs/a.txt", "/Other/c.txt", "notion://page"}));
    auto all = store().prune_missing_files({}, std::vector<std::string>{"/Docs", "/Other"});
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, 2);
    EXPECT_EQ(number("SELECT COUNT(*) FROM file_chunks"), 1);
}

TEST_F(FileIndexTest, PrefixesCompareExactlyWithUnderscoresAndCase) {
    for (const char* path :
         {"connector://crm_a/1", "connector://crm_a/2", "connector://crmXa/1",
          "connector://Crm_a/1", "connector://crm.json/1", "connector://Crm.json/1"})
        add(path, {"x"});
    struct Case {
        std::string prefix;
        int64_t count;
    };
    for (const auto& c : std::vector<Case>{{"connector://crm_a/", 2},
                                           {"connector://crm%", 0},
                                           {"connector://crm.json/", 1},
                                           {"connector://", 6}}) {
        auto got = store().count_files_under(c.prefix);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.count) << c.prefix;
    }
    auto removed = store().remove_files_under("connector://crm_a/", {"connector://crm_a/2"});
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 1);
    EXPECT_EQ(rows("SELECT path FROM files ORDER BY path"),
              (std::vector<std::string>{"connector://Crm.json/1", "connector://Crm_a/1",
                                        "connector://crm.json/1", "connector://crmXa/1",
                                        "connector://crm_a/2"}));
}

TEST_F(FileIndexTest, StatsCountKindsWithTiesInByteOrder) {
    auto empty = store().file_stats();
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, store::FileStats{});
    add("/d/a.pdf", {"a", "b"});
    add("/d/b.PDF", {});
    add("/d/c.md", {"c"});
    add("/d/d.txt", {"d"});
    add("/d/Makefile", {"m"});
    ASSERT_TRUE(store().put_file_vector(std::stoll(text("SELECT MIN(id) FROM file_chunks")),
                                        std::vector<float>{1}));
    auto stats = store().file_stats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->files, 5);
    EXPECT_EQ(stats->chunks, 5);
    EXPECT_EQ(stats->unembedded, 4);
    EXPECT_EQ(stats->last_indexed_at, 5'000);
    using Kinds = std::vector<std::pair<std::string, int64_t>>;
    EXPECT_EQ(stats->by_ext, (Kinds{{"pdf", 2}, {"md", 1}, {"other", 1}, {"txt", 1}}));
}

TEST_F(FileIndexTest, RecentFilesNewestFirstWithShortSnippets) {
    add("/d/old.txt", {std::string(1'000, 'x')}, 1'000);
    add("/d/empty.pdf", {}, 3'000);
    ASSERT_TRUE(store().set_file_url("/d/old.txt", "https://example.invalid/old"));
    auto recent = store().recent_files(10);
    ASSERT_TRUE(recent);
    ASSERT_EQ(recent->size(), 2u);
    EXPECT_EQ((*recent)[0].name, "empty.pdf");
    EXPECT_EQ((*recent)[0].snippet, "");
    EXPECT_EQ((*recent)[0].chunk_id, 0);
    EXPECT_EQ((*recent)[1].snippet, std::string(300, 'x'));
    EXPECT_EQ((*recent)[1].url, "https://example.invalid/old");
    auto one = store().recent_files(1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
}

TEST_F(FileIndexTest, ChunkTextCutsAtCharacters) {
    add("/d/a.txt", {"héllo wörld"});
    const int64_t chunk = number("SELECT id FROM file_chunks");
    auto cut = store().chunk_text(chunk, 4);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, "héll");
    auto missing = store().chunk_text(chunk + 100, 600);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), store::kNoRows);
}

TEST_F(FileIndexTest, TextByNameKeepsToTheBudget) {
    add("/old/Plan.pdf", {"older"}, 1'000);
    add("/new/plan.PDF", {"abcd", "efghij"}, 2'000);
    add("/empty/plan.pdf", {}, 3'000);
    struct Case {
        size_t budget;
        std::string text;
    };
    for (const auto& c :
         std::vector<Case>{{10, "abcd\nefghi"}, {100, "abcd\nefghij\n"}, {4, "abcd\n"}, {0, ""}}) {
        auto found = store().file_text_by_name("Plan.pdf", c.budget);
        ASSERT_TRUE(found);
        ASSERT_TRUE(found->has_value());
        EXPECT_EQ((*found)->first, "/new/plan.PDF");
        EXPECT_EQ((*found)->second, c.text) << c.budget;
    }
    auto none = store().file_text_by_name("nothing.pdf", 100);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

TEST_F(FileIndexTest, ChunksWithoutVectorsNewestFirstWithTheName) {
    add("/d/a.txt", {"one", "two"});
    auto waiting = store().chunks_without_vectors(16);
    ASSERT_TRUE(waiting);
    ASSERT_EQ(waiting->size(), 2u);
    EXPECT_GT((*waiting)[0].first, (*waiting)[1].first);
    EXPECT_EQ((*waiting)[0].second, "a.txt\ntwo");
    ASSERT_TRUE(store().put_file_vector((*waiting)[0].first, std::vector<float>{0.5f}));
    auto left = store().chunks_without_vectors(16);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->size(), 1u);
}

TEST_F(FileIndexTest, VectorsOfDeletedChunksFailAndLeaveTheIndex) {
    add("/d/a.txt", {"one"});
    const int64_t chunk = number("SELECT id FROM file_chunks");
    store().file_index() = store::VectorIndex{};
    ASSERT_TRUE(store().put_file_vector(chunk, std::vector<float>{1, 0}));
    EXPECT_EQ(store().file_index()->size(), 1u);
    EXPECT_FALSE(store().put_file_vector(chunk + 50, std::vector<float>{1, 0}));
    EXPECT_EQ(store().file_index()->size(), 1u);
    ASSERT_TRUE(store().put_file_vector(chunk, std::vector<float>{0, 1}));
    EXPECT_EQ(number("SELECT COUNT(*) FROM file_vectors"), 1);
    EXPECT_EQ(text("SELECT hex(vec) FROM file_vectors"), "000000000000803F");
}

}  // namespace
}  // namespace kv
