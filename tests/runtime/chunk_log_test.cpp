#include "runtime/chunk_log.h"

#include <gtest/gtest.h>

#include "stand_ins.h"

namespace kv::runtime {
namespace {

TEST(ChunkLog, ReadsOnlyTheExactShape) {
    struct Case {
        const char* text;
        bool readable;
        std::set<uint64_t> done;
    };
    const Case cases[] = {
        {R"({"total":90000000,"chunk":33554432,"done":[0,1]})", true, {0, 1}},
        {R"({"done":[3,1,3],"extra":{"deep":[[[]]]},"chunk":2,"total":9}  )", true, {1, 3}},
        {R"({"total":9,"done":[]})", false, {}},
        {R"({"total":9,"total":9,"chunk":2,"done":[]})", false, {}},
        {R"({"total":1.5,"chunk":2,"done":[]})", false, {}},
        {R"({"total":-1,"chunk":2,"done":[]})", false, {}},
        {R"({"total":9,"chunk":2,"done":[-1]})", false, {}},
        {R"({"total":9,"chunk":2,"done":[]} x)", false, {}},
        {R"({"total":9,"chunk":2,"done":{}})", false, {}},
    };
    for (const Case& c : cases) {
        auto log = ChunkLog::deserialize(c.text);
        EXPECT_EQ(log.has_value(), c.readable) << c.text;
        if (log) {
            EXPECT_EQ(log->done, c.done) << c.text;
        }
    }
}

TEST(ChunkLog, PiecesPlansAndRuns) {
    ChunkLog embed{146'146'432, 33'554'432, {}};
    ASSERT_EQ(embed.piece_count(), 5u);
    EXPECT_EQ(embed.pieces().back(), (Piece{134'217'728, 146'146'432}));
    EXPECT_EQ((ChunkLog{10, 0, {}}).pieces(), (std::vector<Piece>{{0, 10}}));
    EXPECT_TRUE((ChunkLog{0, 0, {}}).pieces().empty());

    // Pieces wholly inside what is present count as finished.
    ChunkLog plan = plan_pieces(25, 100, 10);
    EXPECT_EQ(plan.done, (std::set<uint64_t>{0, 1}));
    EXPECT_EQ(plan.done_bytes(), 20u);
    plan.done.insert(3);
    EXPECT_EQ(plan.leading_run_end(), 20u);
    EXPECT_FALSE(plan.is_complete());
    EXPECT_EQ(plan_pieces(100, 95, 10).done_bytes(), 95u);
    EXPECT_TRUE(plan_pieces(100, 95, 10).is_complete());
}

TEST(ChunkLog, SavesBesideAndLoadsOnlyWhatFits) {
    testing::TempDir dir;
    const auto file = dir / "m.gguf.part.chunks";
    ChunkLog log{90'000'000, 33'554'432, {1, 0}};
    ASSERT_TRUE(log.save(file));
    EXPECT_EQ(testing::read_text_file(file), R"({"total":90000000,"chunk":33554432,"done":[0,1]})");
    EXPECT_FALSE(std::filesystem::exists(dir / "m.gguf.part.chunks.tmp"));

    EXPECT_TRUE(ChunkLog::load(file, 90'000'000, 33'554'432));
    EXPECT_FALSE(ChunkLog::load(file, 90'000'000, 16'777'216));  // another piece length
    EXPECT_FALSE(ChunkLog::load(file, 90'000'001, 33'554'432));
    testing::write_text_file(file, R"({"total":90000000,"chunk":33554432,"done":[3]})");
    EXPECT_FALSE(ChunkLog::load(file, 90'000'000, 33'554'432));  // piece 3 of three
    EXPECT_FALSE(ChunkLog::load(dir / "missing", 1, 1));
}

}  // namespace
}  // namespace kv::runtime
