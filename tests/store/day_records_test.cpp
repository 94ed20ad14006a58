// Recaps, alignment days and the small counts on a real encrypted database in WAL mode.
#include "store/day_records.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/memory_fixture.h"

namespace kv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using DayRecordsTest = MemoryStoreTest;

TEST_F(DayRecordsTest, ARecapPerKeyReplacedInPlace) {
    ASSERT_TRUE(store().put_recap("2026-03-09", "Monday's briefing", 10, "[]"));
    ASSERT_TRUE(store().put_recap("week-2026-03-09", "The week", 11, R"([{"id":1}])"));
    ASSERT_TRUE(store().put_recap("week-2026-03-09", "The week, again", 12, R"([{"id":2}])"));
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM recaps"), 2);

    auto week = store().recap("week-2026-03-09");
    ASSERT_TRUE(week && *week) << (week ? "none" : week.error());
    EXPECT_EQ(**week, (store::Recap{"week-2026-03-09", "The week, again", 12, R"([{"id":2}])"}));
    auto monday = store().recap("2026-03-09");
    ASSERT_TRUE(monday && *monday);
    EXPECT_EQ((*monday)->text, "Monday's briefing");  // never the weekly recap of that Monday
    for (const char* missing :
         {"2026-03-10", "week-2026-03-16", "WEEK-2026-03-09", "week-2026-03-09 "}) {
        auto none = store().recap(missing);
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none) << missing;
    }
    exec("UPDATE recaps SET generated_at = 'soon' WHERE day = '2026-03-09'");
    EXPECT_FALSE(store().recap("2026-03-09"));
}

TEST_F(DayRecordsTest, ScopeCountsOverAHalfOpenSpan) {
    ActivityRow a;
    for (auto [start, scope] : {std::pair{100, "work"},
                                {200, "personal"},
                                {300, "family"},
                                {400, "work"},
                                std::pair{99, "work"}}) {
        a.started_at = start;
        a.scope = scope;
        add_activity(a);
    }
    struct Case {
        int64_t from, to;
        std::pair<int64_t, int64_t> counts;
    };
    for (const Case& c : {Case{100, 400, {1, 2}}, Case{100, 401, {2, 2}}, Case{500, 600, {0, 0}}}) {
        auto counts = store().scope_counts(c.from, c.to);
        ASSERT_TRUE(counts) << counts.error();
        EXPECT_EQ(*counts, c.counts) << c.from << ".." << c.to;
    }
}

TEST_F(DayRecordsTest, CaptureCountsWithTheWriteAheadLogBesideTheFile) {
    ActivityRow a;
    a.started_at = 1'000;
    a.ended_at = 90'000;  // ended after `since`, started before it
    const int64_t early = add_activity(a);
    a.started_at = 5'000;
    add_activity(a);
    add_snapshot(early, 1, "text");
    EXPECT_EQ(text_of("PRAGMA journal_mode"), "wal");

    const std::filesystem::path file = store().path();
    auto size = [](const std::filesystem::path& p) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(p, error);
        return error ? uint64_t{0} : static_cast<uint64_t>(bytes);
    };
    auto counts = store().capture_counts(5'000);
    ASSERT_TRUE(counts) << counts.error();
    const uint64_t wal = size(file.string() + "-wal"), shm = size(file.string() + "-shm");
    EXPECT_GT(wal, 0u);
    EXPECT_GT(shm, 0u);
    EXPECT_EQ(*counts, (store::CaptureCounts{2, 1, 1, size(file) + wal + shm}));

    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // Leaving the write-ahead log needs the only connection: the read connections go first
    // (the program itself never changes the journal mode).
    if (auto reader = store().reader()) base::lock(*reader)->db().close();
    if (auto ahead = store().ahead_reader(); ahead && ahead != store().reader())
        base::lock(*ahead)->db().close();
    for (const auto& searcher : store().search_readers()) base::lock(*searcher)->db().close();
    exec("PRAGMA journal_mode = DELETE");  // no -wal and no -shm beside the file any more
    counts = store().capture_counts(0);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->db_size_bytes, size(file));
    EXPECT_EQ(
        json::to_text(*counts),
        fmt::format(R"({{"activities":2,"snapshots":1,"activitiesToday":2,"dbSizeBytes":{}}})",
                    size(file)));
}

TEST_F(DayRecordsTest, AlignmentDaysNewestNOldestFirst) {
    for (int day = 1; day <= 12; ++day)
        exec(
            fmt::format("INSERT INTO alignment_days(day, score, memories, near) VALUES "
                        "('2026-03-{:02}', {}, {}, 1)",
                        day, day == 12 ? "1" : "0.5", day));
    auto days = [&](int64_t n) {
        auto read = store().alignment_days(n);
        EXPECT_TRUE(read) << read.error();
        std::vector<std::string> out;
        for (const store::AlignmentDay& d : read.value_or(std::vector<store::AlignmentDay>{}))
            out.push_back(fmt::format("{} {} {}", d.day, d.score, d.memories));
        return out;
    };
    EXPECT_EQ(days(30).size(), 12u);
    EXPECT_EQ(days(30).front(), "2026-03-01 0.5 1");
    EXPECT_THAT(days(3), ElementsAre("2026-03-10 0.5 10", "2026-03-11 0.5 11", "2026-03-12 1 12"));
    EXPECT_THAT(days(1), ElementsAre("2026-03-12 1 12"));  // an integer score is its float
    exec("UPDATE alignment_days SET memories = 'many' WHERE day = '2026-03-12'");
    EXPECT_FALSE(store().alignment_days(3));
}

TEST_F(DayRecordsTest, MinutesByProgramSummedThenDivided) {
    auto activity = [&](const char* app, int64_t start, int64_t length) {
        ActivityRow a;
        a.app_name = app;
        a.started_at = start;
        a.ended_at = start + length;
        add_activity(a);
    };
    activity("Mail", 1'000, 40'000);
    activity("Mail", 2'000, 40'000);       // 80 s together: one minute
    activity("Notes", 3'000, 40'000);      // 40 s alone: left out
    activity("Editor", 500, 600'000);      // started before `from`
    activity("Editor", 9'000, 3'600'000);  // started before `to`, ends after it: counts whole
    activity("Chat", 10'000, 600'000);     // started at `to`: outside
    auto minutes = store().minutes_by_app(1'000, 10'000);
    ASSERT_TRUE(minutes) << minutes.error();
    EXPECT_THAT(*minutes, ElementsAre(std::pair<std::string, int64_t>{"Editor", 60},
                                      std::pair<std::string, int64_t>{"Mail", 1}));
    auto none = store().minutes_by_app(50'000'000, 60'000'000);
    ASSERT_TRUE(none);
    EXPECT_THAT(*none, IsEmpty());
}

}  // namespace
}  // namespace kv::testing
