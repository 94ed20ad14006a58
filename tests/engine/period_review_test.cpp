#include "engine/period_review.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/writer_world.h"
#include "support/log_capture.h"

namespace kv::engine {
namespace {

using testing::local_instant;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PeriodReview : public ::testing::Test, public testing::WriterWorld {
  protected:
    void SetUp() override { forget_rollup_failure(); }
    void TearDown() override { forget_rollup_failure(); }

    Result<WrittenRecap> recap(int64_t ms, std::string_view span, bool force = false,
                               std::vector<std::string>* pieces = nullptr) {
        runtime::TokenFn sink;
        if (pieces) sink = [pieces](std::string_view piece) { pieces->emplace_back(piece); };
        return write_recap(state(), writer, ms, span, force, sink);
    }
};

TEST_F(PeriodReview, AWeekIsWrittenFromItsMemoriesDecisionsAndOpenTasks) {
    const int64_t first =
        memory_for("Budget call", local_instant("2025-03-03 09:00"), 300, R"(["Go with B"])");
    memory_for("Tender draft", local_instant("2025-03-05 11:00"));
    task_at(first, "Send the budget", local_instant("2025-03-03 09:30"));
    answer({"The week [2] ", "went well."});
    std::vector<std::string> pieces;
    auto written = recap(local_instant("2025-03-07 10:00"), "week", false, &pieces);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->text, "The week [2] went well.");
    ASSERT_EQ(written->sources.size(), 1u);
    EXPECT_EQ(written->sources[0].n, 2u);
    EXPECT_EQ(pieces.size(), 2u);
    EXPECT_EQ(user_message(0),
              "Week starting 2025-03-03. Now: 2025-03-07 14:05.\n\nMEMORIES:\n"
              "[1] Mon 3 Mar 2025 09:00 · Mail · Budget call\nBudget call summary\n\n"
              "[2] Wed 5 Mar 2025 11:00 · Mail · Tender draft\nTender draft summary\n\n"
              "DECISIONS:\n- Go with B (in \"Budget call\")\n\n"
              "STILL OPEN:\n- Send the budget\n\n"
              "Write the weekly review: the threads that ran through the week, what got decided, "
              "what is still "
              "open, and who mattered. Five short paragraphs at most.");
    EXPECT_TRUE(system_message(0).starts_with(kBriefingInstructions));
    EXPECT_EQ(row("week-2025-03-03")->text, written->text);
    EXPECT_EQ(file_text(markdown("Weekly", "week-2025-03-03")),
              "# Week of 2025-03-03\n\nThe week [2] went well.\n");

    // Asked again without force: the stored review as one piece, no request.
    pieces.clear();
    auto again =
        recap(local_instant("2025-03-04 10:00"), "Day", false, &pieces);  // "Day" is a week
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(pieces, std::vector<std::string>{"The week [2] went well."});
    EXPECT_EQ(chats().size(), 1u);
}

TEST_F(PeriodReview, AQuietWeekStoresNothingAndAsksAgainLater) {
    const int64_t old = memory_for("Older", local_instant("2025-02-01 10:00"));
    task_at(old, "A task of the week", local_instant("2025-03-04 10:00"));
    auto quiet = recap(local_instant("2025-03-04 10:00"), "", false);
    ASSERT_TRUE(quiet) << quiet.error();
    EXPECT_EQ(quiet->text, kQuietWeek);
    EXPECT_FALSE(row("week-2025-03-03"));
    EXPECT_TRUE(chats().empty());
    memory_for("Now a memory", local_instant("2025-03-04 11:00"));
    answer({"Busy after all."});
    EXPECT_EQ(recap(local_instant("2025-03-04 10:00"), "week")->text, "Busy after all.");
}

TEST_F(PeriodReview, EightDaysAreAWeekAndOneMillisecondMoreAMonth) {
    memory_for("Budget call", local_instant("2025-02-10 09:00"));
    answer({"Review."});
    const int64_t start = local_instant("2025-02-10 00:00");
    ASSERT_TRUE(write_period_review(
        state(), writer, RecapPeriod{"p-week", start, start + kLongestWeekMs}, false, {}));
    ASSERT_TRUE(write_period_review(
        state(), writer, RecapPeriod{"p-month", start, start + kLongestWeekMs + 1}, false, {}));
    EXPECT_TRUE(user_message(0).starts_with("Week starting 2025-02-10."));
    EXPECT_TRUE(user_message(1).starts_with("Month starting 2025-02-10."));
    EXPECT_TRUE(user_message(1).ends_with(
        "Speak of the month, not of a day. Five short paragraphs at most."));
}

TEST_F(PeriodReview, DaysAndMonthsLeaveTheirMarkdownCopies) {
    memory_for("Budget call", local_instant("2025-03-06 09:00"));
    answer({"Written."});
    auto day = recap(local_instant("2025-03-06 12:00"), "day");
    ASSERT_TRUE(day) << day.error();
    EXPECT_EQ(file_text(markdown("Daily", "2025-03-06")), "# 2025-03-06\n\nWritten.\n");
    auto month = recap(local_instant("2025-03-06 12:00"), "month");
    ASSERT_TRUE(month) << month.error();
    EXPECT_EQ(row("month-2025-03")->text, "Written.");
    EXPECT_EQ(file_text(markdown("Monthly", "2025-03")), "# 2025-03\n\nWritten.\n");

    // A quiet day is stored, and copied too.
    auto quiet = recap(local_instant("2025-03-02 12:00"), "day");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(file_text(markdown("Daily", "2025-03-02")),
              "# 2025-03-02\n\nA quiet day: nothing was captured.\n");

    // A period whose bounds lie beyond 64-bit milliseconds is an error, not a wrapped period.
    for (std::string_view span : {"day", "week", "month"})
        EXPECT_FALSE(recap(std::numeric_limits<int64_t>::max(), span)) << span;
}

TEST_F(PeriodReview, TheMonthlyStepWorksFromTheThird) {
    testing::LogCapture log;
    memory_for("February work", local_instant("2025-02-20 10:00"));
    answer({"February in review."});
    for (const char* day : {"2025-03-01 10:00", "2025-03-02 23:59"}) {
        now = local_instant(day);
        EXPECT_FALSE(period_recaps(state(), writer)) << day;
    }
    EXPECT_TRUE(chats().empty());

    now = local_instant("2025-03-03 00:00");
    fail_model(500);
    EXPECT_FALSE(period_recaps(state(), writer));
    EXPECT_EQ(log.matching("rollup: ").size(), 1u);
    answer({"February in review."});
    EXPECT_FALSE(period_recaps(state(), writer));  // pausing after the failure
    steady += std::chrono::minutes(30);
    EXPECT_TRUE(period_recaps(state(), writer));
    EXPECT_EQ(row("month-2025-02")->text, "February in review.");
    EXPECT_EQ(file_text(markdown("Monthly", "2025-02")), "# 2025-02\n\nFebruary in review.\n");
    EXPECT_TRUE(user_message(1).starts_with("Month starting 2025-02-01."));
    EXPECT_FALSE(period_recaps(state(), writer));  // written: nothing more this month
    EXPECT_EQ(chats().size(), 2u);
}

TEST_F(PeriodReview, JanuaryLooksBackAtDecemberAndAQuietMonthGetsItsRow) {
    now = local_instant("2025-01-03 09:00");
    EXPECT_FALSE(period_recaps(state(), writer));
    const auto quiet = row("month-2024-12");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->text, kQuietMonth);
    EXPECT_EQ(quiet->sources, "[]");
    EXPECT_FALSE(std::filesystem::exists(markdown("Monthly", "2024-12")));
    EXPECT_TRUE(chats().empty());
}

TEST_F(PeriodReview, AFailedReadOfTheMonthStoresNothing) {
    testing::LogCapture log;
    now = local_instant("2025-03-05 09:00");
    exec("ALTER TABLE memories RENAME TO memories_gone");
    EXPECT_FALSE(period_recaps(state(), writer));
    exec("ALTER TABLE memories_gone RENAME TO memories");
    EXPECT_FALSE(row("month-2025-02"));
    EXPECT_EQ(log.matching("rollup: ").size(), 1u);
}

}  // namespace
}  // namespace kv::engine
