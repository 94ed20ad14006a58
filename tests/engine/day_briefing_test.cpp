#include "engine/day_briefing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/recap_periods.h"
#include "engine/writer_world.h"
#include "support/log_capture.h"

namespace kv::engine {
namespace {

using testing::local_instant;

class DayBriefing : public ::testing::Test, public testing::WriterWorld {
  protected:
    void SetUp() override { forget_recap_failure(); }
    void TearDown() override { forget_recap_failure(); }

    Result<WrittenRecap> write(int64_t t, bool force, std::vector<std::string>* pieces = nullptr) {
        runtime::TokenFn sink;
        if (pieces) sink = [pieces](std::string_view piece) { pieces->emplace_back(piece); };
        return write_day_briefing(state(), writer, t, force, sink);
    }
};

TEST(RecapPeriods, DaysWeeksAndMonthsFollowTheLocalCalendar) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        std::string at;
        std::optional<RecapPeriod> (*period)(int64_t);
        std::string key;
        std::string start;
        std::string end;
    };
    const Case cases[] = {
        {"2025-03-07 14:05", day_period, "2025-03-07", "2025-03-07 00:00", "2025-03-08 00:00"},
        // The clocks go forward on 30 March: a day of 23 hours.
        {"2025-03-30 12:00", day_period, "2025-03-30", "2025-03-30 00:00", "2025-03-31 00:00"},
        // Sunday 23:30 belongs to the week of the Monday six days before; Monday 00:00 starts one.
        {"2025-03-09 23:30", week_period, "week-2025-03-03", "2025-03-03 00:00",
         "2025-03-10 00:00"},
        {"2025-03-10 00:00", week_period, "week-2025-03-10", "2025-03-10 00:00",
         "2025-03-17 00:00"},
        {"2025-12-31 18:00", month_period, "month-2025-12", "2025-12-01 00:00", "2026-01-01 00:00"},
        {"2024-02-10 08:00", month_period, "month-2024-02", "2024-02-01 00:00", "2024-03-01 00:00"},
    };
    for (const Case& c : cases) {
        const std::optional<RecapPeriod> period = c.period(local_instant(c.at));
        ASSERT_TRUE(period) << c.at;
        EXPECT_EQ(period->key, c.key) << c.at;
        EXPECT_EQ(period->start, local_instant(c.start)) << c.at;
        EXPECT_EQ(period->end, local_instant(c.end)) << c.at;
    }
    EXPECT_EQ(day_period(local_instant("2025-03-30 12:00"))->end -
                  day_period(local_instant("2025-03-30 12:00"))->start,
              23 * 3'600'000);
    // Bounds beyond 64-bit milliseconds give no period, never a wrapped one.
    EXPECT_FALSE(day_period(std::numeric_limits<int64_t>::max()));
    EXPECT_FALSE(week_period(std::numeric_limits<int64_t>::max() - 1'000));
    EXPECT_FALSE(month_period(std::numeric_limits<int64_t>::min()));
    EXPECT_EQ(weekday_name(local_instant("2025-03-07 00:00")), "Friday");
    EXPECT_EQ(weekday_name(local_instant("2025-03-09 23:59")), "Sunday");
    EXPECT_EQ(weekday_name(local_instant("1969-12-31 12:00")), "Wednesday");
}

TEST(BriefingHelpers, PersonLineAndCleanUp) {
    EXPECT_EQ(person_line("Zoë de Vries"), " The person is Zoë de Vries.");
    EXPECT_EQ(kBriefingInstructions.size(), 469u);
    std::vector<AskSource> five;
    for (uint64_t n = 1; n <= 5; ++n) five.push_back(card_source(n, store::MemoryCard{}));
    const WrittenRecap cited = cleaned_answer("**Budget** agreed [3], then [9] `later`.", five);
    EXPECT_EQ(cited.text, "Budget agreed [3], then  later.");
    ASSERT_EQ(cited.sources.size(), 1u);
    EXPECT_EQ(cited.sources[0].n, 3u);
    EXPECT_EQ(cleaned_answer("Nothing cited.", five).sources.size(), 5u);
    EXPECT_EQ(sources_to_json({}), "[]");
}

TEST_F(DayBriefing, WritesTheDayFromItsMemoriesTasksAndMinutesWithTheExactMessage) {
    const int64_t day = local_instant("2025-03-06 00:00");
    const int64_t first = memory_for("Budget call", local_instant("2025-03-06 09:00"), 59,
                                     R"(["Go with B","Hire two"])");
    memory_for("Tender draft", local_instant("2025-03-06 11:00"), 150);
    task_at(first, "Send the budget to Priya", local_instant("2025-03-06 09:10"));
    minutes_only("Figma", local_instant("2025-03-06 15:00"), 40);
    answer({"You agreed the budget [1] ", "and drafted the tender [2]."});

    std::vector<std::string> pieces;
    auto written = write(day + 3'600'000, false, &pieces);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->text, "You agreed the budget [1] and drafted the tender [2].");
    EXPECT_EQ(pieces, (std::vector<std::string>{"You agreed the budget [1] ",
                                                "and drafted the tender [2]."}));
    ASSERT_EQ(written->sources.size(), 2u);
    EXPECT_EQ(written->sources[0].card->title, "Budget call");

    ASSERT_EQ(chats().size(), 1u);
    const std::string user = user_message(0);
    const std::string expected_start =
        "Day: 2025-03-06 (Thursday). Now: 2025-03-07 14:05.\n\nMEMORIES:\n"
        "[1] yesterday 09:00 · Mail · 1 min\nTitle: Budget call\nSummary: Budget call summary\n"
        "People:  · Organizations:  · Projects:  · Numbers: \nDecided: Go with B; Hire two\n\n"
        "[2] yesterday 11:00 · Mail · 2 min\nTitle: Tender draft\nSummary: Tender draft summary\n"
        "People:  · Organizations:  · Projects:  · Numbers: \n\n"
        "OPEN COMMITMENTS FROM THAT DAY:\n- Send the budget to Priya (from \"Budget call\")\n\n"
        "TIME BY APP: Figma 40 min, Mail 3 min\n\n";
    EXPECT_EQ(user.substr(0, expected_start.size()), expected_start) << user;
    EXPECT_TRUE(user.ends_with("Write the briefing.")) << user;
    EXPECT_TRUE(system_message(0).starts_with(kBriefingInstructions));
    EXPECT_EQ(state().writing.load(), 0);

    const auto stored = row("2025-03-06");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text, written->text);
    EXPECT_EQ(stored->generated_at, now);
    EXPECT_EQ(stored->sources, sources_to_json(written->sources));
}

TEST_F(DayBriefing, TheLoginNameBecomesThePersonLine) {
    testing::ScopedEnv user("USERNAME", "asha");
    memory_for("Budget call", local_instant("2025-03-06 09:00"));
    answer({"Fine."});
    ASSERT_TRUE(write(local_instant("2025-03-06 12:00"), false));
    EXPECT_TRUE(user_message(0).starts_with(
        "Day: 2025-03-06 (Thursday). Now: 2025-03-07 14:05. The person is "
        "asha.\n\nMEMORIES:\n[1] "))
        << user_message(0);
}

TEST_F(DayBriefing, QuietDaysAndTaskOnlyDays) {
    // Program minutes alone: quiet, stored, no model call.
    minutes_only("Figma", local_instant("2025-03-05 10:00"), 30);
    std::vector<std::string> pieces;
    auto quiet = write(local_instant("2025-03-05 12:00"), false, &pieces);
    ASSERT_TRUE(quiet) << quiet.error();
    EXPECT_EQ(quiet->text, kQuietDay);
    EXPECT_TRUE(quiet->sources.empty());
    EXPECT_EQ(pieces, std::vector<std::string>{std::string(kQuietDay)});
    EXPECT_EQ(row("2025-03-05")->sources, "[]");
    EXPECT_TRUE(chats().empty());

    // A task created that day without a kept memory of that day: the model is asked.
    const int64_t old = memory_for("Older memory", local_instant("2025-03-01 10:00"));
    task_at(old, "Call the bank", local_instant("2025-03-04 10:00"));
    answer({"Only a task."});
    ASSERT_TRUE(write(local_instant("2025-03-04 12:00"), false));
    ASSERT_EQ(chats().size(), 1u);
    EXPECT_NE(user_message(0).find(
                  "MEMORIES:\nOPEN COMMITMENTS FROM THAT DAY:\n- Call the bank (from \"Older "
                  "memory\")\n\n"),
              std::string::npos)
        << user_message(0);
}

TEST_F(DayBriefing, AStoredRowIsOnePieceWithoutARequestUnlessForced) {
    const int64_t day_end = local_instant("2025-03-06 00:00");
    memory_for("Budget call", local_instant("2025-03-05 09:00"));
    put_row("2025-03-05", "Stored text [1].", day_end + 60'000, R"([{"n":1}])");
    std::vector<std::string> pieces;
    auto stored = write(local_instant("2025-03-05 10:00"), false, &pieces);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->text, "Stored text [1].");
    ASSERT_EQ(stored->sources.size(), 1u);
    EXPECT_EQ(pieces, std::vector<std::string>{"Stored text [1]."});
    EXPECT_TRUE(chats().empty());

    // Unreadable stored sources give an empty list, the text still comes back.
    put_row("2025-03-05", "Stored text.", day_end + 60'000, "not json");
    EXPECT_TRUE(write(local_instant("2025-03-05 10:00"), false)->sources.empty());

    answer({"Written anew."});
    auto forced = write(local_instant("2025-03-05 10:00"), true);
    ASSERT_TRUE(forced) << forced.error();
    EXPECT_EQ(forced->text, "Written anew.");
    EXPECT_EQ(row("2025-03-05")->text, "Written anew.");
}

TEST_F(DayBriefing, AProvisionalRowIsWrittenAnewOnceTheDayIsOver) {
    memory_for("Budget call", local_instant("2025-03-06 09:00"));
    // Asked for at 08:00 on the day itself: provisional.
    put_row("2025-03-06", "Morning so far.", local_instant("2025-03-06 08:00"));
    answer({"The whole day."});
    auto written = write(local_instant("2025-03-06 12:00"), false);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->text, "The whole day.");
    EXPECT_EQ(chats().size(), 1u);

    // While the day runs, the provisional row stands.
    put_row("2025-03-07", "Today so far.", local_instant("2025-03-07 09:00"));
    EXPECT_EQ(write(now, false)->text, "Today so far.");

    // A failed rewrite answers the stored row and keeps the failure beside it.
    put_row("2025-03-06", "Morning so far.", local_instant("2025-03-06 08:00"));
    fail_model(500);
    auto kept = write(local_instant("2025-03-06 12:00"), false);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->text, "Morning so far.");
    EXPECT_TRUE(kept->rewrite_error);
    EXPECT_EQ(row("2025-03-06")->text, "Morning so far.");
}

TEST_F(DayBriefing, FailuresStoreNothingAndLowerWriting) {
    memory_for("Budget call", local_instant("2025-03-06 09:00"));
    fail_model(500);
    auto failed = write(local_instant("2025-03-06 12:00"), false);
    EXPECT_FALSE(failed);
    EXPECT_EQ(state().writing.load(), 0);
    EXPECT_FALSE(row("2025-03-06"));

    target_error = "This needs the bundled model runtime";
    auto no_engine = write(local_instant("2025-03-06 12:00"), false);
    ASSERT_FALSE(no_engine);
    EXPECT_EQ(no_engine.error(), "This needs the bundled model runtime");
    EXPECT_FALSE(row("2025-03-06"));
}

TEST_F(DayBriefing, MorningRecapFromSixWithHalfAnHoursPauseAfterAFailure) {
    testing::LogCapture log;
    memory_for("Budget call", local_instant("2025-03-06 09:00"));
    now = local_instant("2025-03-07 05:59") + 59'999;
    EXPECT_FALSE(morning_recap(state(), writer));
    EXPECT_TRUE(chats().empty());

    now = local_instant("2025-03-07 06:00");
    fail_model(500);
    EXPECT_FALSE(morning_recap(state(), writer));
    EXPECT_EQ(log.matching("recap: ").size(), 1u);
    EXPECT_EQ(chats().size(), 1u);

    answer({"Yesterday went well."});
    steady += std::chrono::minutes(29);
    EXPECT_FALSE(morning_recap(state(), writer));  // still pausing
    EXPECT_EQ(chats().size(), 1u);
    steady += std::chrono::minutes(1);
    EXPECT_TRUE(morning_recap(state(), writer));
    EXPECT_EQ(row("2025-03-06")->text, "Yesterday went well.");

    // A final row stops the step, whatever its text.
    EXPECT_FALSE(morning_recap(state(), writer));
    EXPECT_EQ(chats().size(), 2u);
}

TEST_F(DayBriefing, MorningRecapRewritesAProvisionalRowAndCountsAFailedRewrite) {
    testing::LogCapture log;
    memory_for("Budget call", local_instant("2025-03-06 09:00"));
    put_row("2025-03-06", kQuietDay.data(), local_instant("2025-03-06 07:00"));
    now = local_instant("2025-03-07 07:00");
    fail_model(500);
    EXPECT_FALSE(morning_recap(state(), writer));
    EXPECT_EQ(log.matching("recap: ").size(), 1u);
    answer({"A real day."});
    EXPECT_FALSE(morning_recap(state(), writer));  // the pause holds
    steady += std::chrono::minutes(30);
    EXPECT_TRUE(morning_recap(state(), writer));
    EXPECT_EQ(row("2025-03-06")->text, "A real day.");
}

// 06:00 is read on the wall clock, also on the days the clocks change in Berlin.
TEST_F(DayBriefing, MorningRecapStartsAtSixOnTheWallClockOnTheDaysTheClocksChange) {
    struct Case {
        const char* yesterday;
        const char* at;
        bool writes;
    };
    const Case cases[] = {
        {"2026-03-28", "2026-03-29 05:59", false}, {"2026-03-28", "2026-03-29 06:00", true},
        {"2026-10-24", "2026-10-25 05:00", false}, {"2026-10-24", "2026-10-25 05:59", false},
        {"2026-10-24", "2026-10-25 06:00", true},
    };
    for (const Case& c : cases) {
        exec(fmt::format("DELETE FROM recaps WHERE day = '{}'", c.yesterday));
        now = local_instant(c.at);
        EXPECT_EQ(morning_recap(state(), writer), c.writes) << c.at;
        EXPECT_EQ(row(c.yesterday).has_value(), c.writes) << c.at;
    }
}

}  // namespace
}  // namespace kv::engine
