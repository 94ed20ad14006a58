// The Store's read connection on a real encrypted file: it reads with the same key, sees what
// the writer committed, keeps one state for the length of a read transaction while the writer
// commits beside it, refuses every write, and shares the vector indexes with the writer
// without keeping a load that may have missed a newer vector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/knowledge_records.h"
#include "support/store_fixture.h"

namespace kv {
namespace {

using Chunks = std::vector<std::string>;

class ReadConnectionTest : public testing::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        reader_ = store().reader();
        ASSERT_TRUE(reader_) << "a file database has a read connection";
    }

    store::Store& reader() { return *base::lock(*reader_); }

    // On the read connection, taken by the caller (the read transactions below hold it).
    static int64_t read_number(store::Store& reader, const std::string& sql) {
        auto value = reader.db().query_int64(sql);
        EXPECT_TRUE(value) << value.error() << "\n" << sql;
        return value && *value ? **value : -1;
    }

    int64_t add(const std::string& path, const Chunks& chunks) {
        auto id = store().add_document_file(path, 10, 1'000, chunks, 5'000);
        EXPECT_TRUE(id) << id.error();
        return number(
            "SELECT MIN(c.id) FROM file_chunks c JOIN files f ON f.id = c.file_id WHERE f.path = "
            "'" +
            path + "'");
    }

    static std::vector<std::string> names_by_meaning(store::Store& reader,
                                                     std::vector<float> query) {
        auto hits = reader.search_files("", query, 20);
        EXPECT_TRUE(hits) << hits.error();
        std::vector<std::string> out;
        for (const auto& hit : hits.value_or(std::vector<store::FileHit>{}))
            out.push_back(hit.name);
        return out;
    }

    std::shared_ptr<base::Guarded<store::Store>> reader_;
};

TEST_F(ReadConnectionTest, IsReadOnlyAndHasNoReaderOfItsOwn) {
    EXPECT_FALSE(store().read_only());
    EXPECT_TRUE(reader().read_only());
    EXPECT_FALSE(reader().reader());
}

TEST_F(ReadConnectionTest, SeesWhatTheWriterCommitted) {
    const int64_t before = read_number(reader(), "SELECT COUNT(*) FROM activities");
    activity("Editor", 1'000, 2'000);
    EXPECT_EQ(read_number(reader(), "SELECT COUNT(*) FROM activities"), before + 1);
    auto setting = store().set_setting("read_connection_probe", "seen");
    ASSERT_TRUE(setting) << setting.error();
    auto read = reader().setting("read_connection_probe");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->value_or("<none>"), "seen");
}

TEST_F(ReadConnectionTest, KeepsOneStateThroughAReadTransactionWhileTheWriterCommits) {
    activity("Editor", 1'000, 2'000);
    auto held = base::lock(*reader_);
    store::Store& r = *held;
    auto seen = r.read_transaction([&]() -> Result<std::pair<int64_t, int64_t>> {
        const int64_t first = read_number(r, "SELECT COUNT(*) FROM activities");
        // The writer is not held up by the open read and commits at once.
        activity("Terminal", 3'000, 4'000);
        EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), first + 1);
        return std::pair{first, read_number(r, "SELECT COUNT(*) FROM activities")};
    });
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(seen->second, seen->first);
    EXPECT_EQ(read_number(r, "SELECT COUNT(*) FROM activities"), seen->first + 1);
}

TEST_F(ReadConnectionTest, RefusesEveryWrite) {
    const std::string refused = "attempt to write a readonly database";
    struct Case {
        const char* name;
        Status (*write)(store::Store& reader);
    };
    const std::vector<Case> cases = {
        {"statement",
         [](store::Store& r) {
             return r.db().exec("INSERT INTO settings(key, value) VALUES ('k', 'v')");
         }},
        {"store_method", [](store::Store& r) { return r.set_setting("k", "v"); }},
        {"board_position",
         [](store::Store& r) { return r.put_board_position("memory:1", 1.0, 2.0); }},
    };
    for (const Case& c : cases) {
        Status written = c.write(reader());
        ASSERT_FALSE(written) << c.name;
        EXPECT_THAT(written.error(), ::testing::HasSubstr(refused)) << c.name;
    }
    EXPECT_EQ(number("SELECT COUNT(*) FROM settings WHERE key = 'k'"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM board_positions"), 0);
}

TEST_F(ReadConnectionTest, AVectorTheWriterStoresReachesTheLoadedIndex) {
    const int64_t east = add("/d/east.txt", {"alpha"});
    ASSERT_TRUE(store().put_file_vector(east, std::vector<float>{1, 0}));
    EXPECT_EQ(names_by_meaning(reader(), {1, 0}),
              (std::vector<std::string>{"east.txt"}));  // loads the index
    const int64_t north = add("/d/north.txt", {"beta"});
    ASSERT_TRUE(store().put_file_vector(north, std::vector<float>{0, 1}));
    EXPECT_EQ(names_by_meaning(reader(), {0, 1}), (std::vector<std::string>{"north.txt"}));
    ASSERT_TRUE(store().file_index());
    EXPECT_EQ(store().file_index()->size(), 2u);  // one index for both connections
}

TEST_F(ReadConnectionTest, ALoadFromAnOlderStateIsNotKept) {
    const int64_t east = add("/d/east.txt", {"alpha"});
    ASSERT_TRUE(store().put_file_vector(east, std::vector<float>{1, 0}));
    const int64_t north = add("/d/north.txt", {"beta"});
    {
        auto held = base::lock(*reader_);
        store::Store& r = *held;
        auto inside = r.read_transaction([&]() -> Result<std::vector<std::string>> {
            EXPECT_EQ(read_number(r, "SELECT COUNT(*) FROM file_vectors"),
                      1);  // the state is fixed here
            // Stored while no index is loaded: only the table has it, and this read cannot see it.
            EXPECT_TRUE(store().put_file_vector(north, std::vector<float>{0, 1}));
            return names_by_meaning(r, {1, 1});
        });
        ASSERT_TRUE(inside) << inside.error();
        EXPECT_EQ(*inside, (std::vector<std::string>{"east.txt"}));
    }
    EXPECT_FALSE(store().file_index()) << "a load that missed a newer vector is not kept";
    EXPECT_EQ(names_by_meaning(reader(), {0, 1}), (std::vector<std::string>{"north.txt"}));
    ASSERT_TRUE(store().file_index());
    EXPECT_EQ(store().file_index()->size(), 2u);
}

}  // namespace
}  // namespace kv
