// The signals tick over a real encrypted store: its rebuild every 30 minutes, its alignment
// at the first tick of a day, the why reminder, and the daily recall from 11:00.
#include "engine/signals_tick.h"

#include <gtest/gtest.h>

#include "signals/signal_state.h"
#include "store/day_records.h"
#include "support/scoped_time_zone.h"

namespace kv::engine {
namespace {

constexpr int64_t kMinute = 60'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kTenAm = 1'741'168'800'000;  // 2025-03-05 10:00 UTC

struct Card {
    std::string kind, title;
    std::vector<std::string> lines;
};

class SignalsTick : public testing::SignalState {
  protected:
    SignalsTick() {
        forget_signals_tick();
        out_.emit = [this](std::string_view event) { events_.emplace_back(event); };
        out_.notch = [this](std::string_view kind, std::string_view title,
                            const std::vector<std::string>& lines) {
            cards_.push_back({std::string(kind), std::string(title), lines});
        };
    }
    ~SignalsTick() override { forget_signals_tick(); }
    bool tick(int64_t now) { return signals_tick(state(), out_, now); }

    testing::ScopedTimeZone utc_{"UTC"};
    TickOutlets out_;
    std::vector<std::string> events_;
    std::vector<Card> cards_;
};

TEST_F(SignalsTick, RebuildsEveryThirtyMinutes) {
    EXPECT_TRUE(tick(kTenAm - 40 * kMinute));
    EXPECT_FALSE(tick(kTenAm - 11 * kMinute));  // 29 minutes later
    EXPECT_TRUE(tick(kTenAm - 10 * kMinute));   // 30 minutes after the first
    EXPECT_EQ(events_, (std::vector<std::string>{"signals-changed", "signals-changed"}));
    EXPECT_TRUE(cards_.empty());  // before 11:00 no recall; no why, no reminder
}

TEST_F(SignalsTick, ThreeDaysAwayFromTheWhyRemindOnceAWeek) {
    {
        auto store = base::lock(state().store);
        ASSERT_TRUE(store->put_alignment_day({"2025-03-01", 0.2, 9, 1}));
        ASSERT_TRUE(store->put_alignment_day({"2025-03-02", 0.0, 5, 0}));
        ASSERT_TRUE(store->put_alignment_day({"2025-03-03", 0.0, 3, 0}));
        ASSERT_TRUE(store->put_alignment_day({"2025-03-04", 0.0, 4, 0}));
    }
    tick(kTenAm - 2 * kDay);
    ASSERT_EQ(cards_.size(), 1u);
    EXPECT_EQ(cards_[0].kind, "reminder");
    EXPECT_EQ(cards_[0].title, "Three days away from your why");
    EXPECT_EQ(cards_[0].lines, (std::vector<std::string>{
                                   "Nothing captured in three days sat near the why you wrote.",
                                   "Open Kovalune → Explore to see the circle."}));
    forget_signals_tick();  // a restart on the same day: the database keeps when it was shown
    tick(kTenAm - 2 * kDay + kMinute);
    EXPECT_EQ(cards_.size(), 1u);
    tick(kTenAm - kDay);  // a new day, the same rows: within the week
    tick(kTenAm);
    EXPECT_EQ(cards_.size(), 1u);
    ASSERT_TRUE(base::lock(state().store)->put_alignment_day({"2025-03-04", 0.0, 2, 0}));
    tick(kTenAm + 6 * kDay);  // a week on, but one day has only two memories
    EXPECT_EQ(cards_.size(), 1u);
}

// A rebuild or a reminder ahead of the clock (it was set back, or they came while it ran ahead)
// does not hold the next one until the clock passes its time again; that holds also for the
// reminder time kept in the database across a restart.
TEST_F(SignalsTick, AClockSetBackMakesTheRebuildAndTheReminderDueAtOnce) {
    {
        auto store = base::lock(state().store);
        ASSERT_TRUE(store->put_alignment_day({"2025-03-02", 0.0, 5, 0}));
        ASSERT_TRUE(store->put_alignment_day({"2025-03-03", 0.0, 3, 0}));
        ASSERT_TRUE(store->put_alignment_day({"2025-03-04", 0.0, 4, 0}));
    }
    struct Case {
        const char* what;
        int64_t at;
        bool restart;
        bool rebuilt;
        size_t reminders;
    };
    const Case cases[] = {
        {"the first tick", kTenAm, false, true, 1},
        {"two days back", kTenAm - 2 * kDay, false, true, 2},
        {"a day on from there: within the week", kTenAm - kDay, false, true, 2},
        {"a minute on: within the half hour", kTenAm - kDay + kMinute, false, false, 2},
        {"a restart three days back: the stored reminder is ahead", kTenAm - 4 * kDay, true, true,
         3},
    };
    for (const Case& c : cases) {
        if (c.restart) forget_signals_tick();
        EXPECT_EQ(tick(c.at), c.rebuilt) << c.what;
        EXPECT_EQ(cards_.size(), c.reminders) << c.what;
    }
}

TEST_F(SignalsTick, RecallsAnOldMemoryOnceADayFromEleven) {
    const int64_t old = kTenAm - 40 * kDay;
    add_memory({.title = "Dana's first pitch",
                .summary = std::string(300, 's'),
                .people = R"(["Dana"])",
                .created_at = old,
                .started_at = old});
    for (int day = 1; day <= 2; ++day)
        add_memory({.title = "Call",
                    .people = R"(["Dana"])",
                    .created_at = kTenAm - day * kDay,
                    .started_at = kTenAm - day * kDay});
    exec(
        "INSERT INTO entities(kind, name, normalized, mentions, first_seen, last_seen) VALUES "
        "('person', 'Dana', "
        "'dana', 3, 0, 0)");
    exec(
        "INSERT INTO memory_entities(memory_id, entity_id) SELECT id, (SELECT id FROM entities) "
        "FROM memories");
    tick(kTenAm + 59 * kMinute);  // 10:59
    EXPECT_TRUE(cards_.empty());
    tick(kTenAm + 60 * kMinute);  // 11:00
    ASSERT_EQ(cards_.size(), 1u);
    EXPECT_EQ(cards_[0].kind, "help");
    EXPECT_TRUE(cards_[0].title.starts_with("Remember when · ")) << cards_[0].title;
    EXPECT_EQ(cards_[0].lines,
              (std::vector<std::string>{"Dana's first pitch", std::string(140, 's')}));
    tick(kTenAm + 5 * 60 * kMinute);
    EXPECT_EQ(cards_.size(), 1u);
    // A restart on the same day (the process's state forgotten, the database kept) does not
    // bring one back again; the next day does.
    forget_signals_tick();
    tick(kTenAm + 6 * 60 * kMinute);
    EXPECT_EQ(cards_.size(), 1u);
    forget_signals_tick();
    tick(kTenAm + kDay + 60 * kMinute);
    EXPECT_EQ(cards_.size(), 2u);
}

}  // namespace
}  // namespace kv::engine
