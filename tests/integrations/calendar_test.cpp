// The calendar readers: the helper's answer format, the question of an event, and runs of the
// stand-in helper (events relative to now, an error, output that is not JSON, a hang).
#include "integrations/calendar.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/clock.h"
#include "base/local_days.h"
#include "engine/recording.h"
#include "signals/signal_state.h"

namespace kv::integrations {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CalendarAnswer, ReadAsTheFormatSays) {
    const std::string one =
        R"({"id":"1","title":"Standup","start":1000,"end":2000,"allDay":false})";
    struct Case {
        std::string text;
        std::variant<size_t, std::string> expected;  // events, or the error
    };
    const Case cases[] = {
        {"", std::string(kNoCalendarAccess)},
        {"not json", std::string(kNoCalendarAccess)},
        {R"({"error":"denied"})", std::string("denied")},
        {R"({"error":5,"events":[)" + one + "]}", size_t{1}},
        {R"({"events":[]})", size_t{0}},
        {R"({"events":[)" + one + R"(,{"id":"2","title":"x","start":1,"end":2}]})", size_t{0}},
        {R"({"events":[{"id":"1","title":"x","start":1.5,"end":2,"allDay":false}]})", size_t{0}},
        {R"({"events":[{"id":"1","title":"x","start":1e3,"end":2,"allDay":false}]})", size_t{0}},
        {R"({"events":[{"id":"1","title":"x","start":1,"end":2,"allDay":1}]})", size_t{0}},
        {R"({"events":"none"})", size_t{0}},
        {R"({"other":1})", size_t{0}},
    };
    for (const Case& c : cases) {
        auto read = read_calendar_answer(c.text);
        if (const auto* error = std::get_if<std::string>(&c.expected)) {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error(), *error);
        } else {
            ASSERT_TRUE(read) << c.text << ": " << read.error();
            EXPECT_EQ(read->size(), std::get<size_t>(c.expected)) << c.text;
        }
    }
}

TEST(CalendarAnswer, TheQuestionOfAnEvent) {
    Event event;
    event.title = "Review \"Q3\"";
    EXPECT_EQ(event_question(event),
              "Prepare me for \"Review \"Q3\"\". What do I know about the people and the topic, "
              "what did we last "
              "discuss or decide, and what is still open?");
    event.attendees = {"Ann", "bo@example.com"};
    EXPECT_EQ(event_question(event),
              "Prepare me for \"Review \"Q3\"\" with Ann, bo@example.com. What do I know about the "
              "people and the "
              "topic, what did we last discuss or decide, and what is still open?");
}

TEST(CalendarAnswer, TheEventOnNow) {
    constexpr int64_t kMinute = 60'000;
    auto event = [](std::string title, int64_t start, int64_t end, bool all_day = false) {
        Event e;
        e.id = title;
        e.title = std::move(title);
        e.start = start;
        e.end = end;
        e.all_day = all_day;
        return e;
    };
    const int64_t start = 100 * kMinute;
    const int64_t end = start + 30 * kMinute;
    const std::vector<Event> one{event("Standup", start, end)};
    const std::pair<int64_t, bool> cases[] = {
        {start - 12 * kMinute, false}, {start - 10 * kMinute, true}, {start - 9 * kMinute, true},
        {end + 15 * kMinute, true},    {end + 16 * kMinute, false},
    };
    for (const auto& [now, found] : cases)
        EXPECT_EQ(current_calendar_event(one, now).has_value(), found) << now;
    const std::vector<Event> several{event("Holiday", 0, start * 2, true),
                                     event("First", start, end),
                                     event("Second", start - kMinute, end)};
    EXPECT_EQ(current_calendar_event(several, start)->title, "First");
}

class CalendarHelper : public testing::SignalState {
  protected:
    CalendarHelper() { state().resource_dir = calendar_.resources(); }
    fs::path helper() const { return calendar_.helper(); }
    void behave(const std::string& json) { calendar_.behave(json); }
    std::string arguments() { return calendar_.arguments(); }
    testing::CalendarFolder calendar_;
};

TEST_F(CalendarHelper, RunsTheHelperOnlyWhenSwitchedOn) {
    behave(R"({"events":[{"id":"1","title":"Standup","inMinutes":30,"attendees":["Ann"]}]})");
    auto off = upcoming_events_for(state(), 48);
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->empty());
    EXPECT_EQ(arguments(), "");

    base::lock(state().settings)->calendarEnabled = true;
    auto on = upcoming_events_for(state(), 48);
    ASSERT_TRUE(on) << on.error();
    ASSERT_EQ(on->size(), 1u);
    EXPECT_EQ((*on)[0].title, "Standup");
    EXPECT_EQ((*on)[0].end - (*on)[0].start, 30 * 60'000);
    EXPECT_EQ((*on)[0].question.substr(0, 31), "Prepare me for \"Standup\" with A");
    auto past = past_events(helper(), 168);
    ASSERT_TRUE(past);
    EXPECT_TRUE((*past)[0].question.empty());
    EXPECT_EQ(arguments(), "[\"48\"]\n[\"-168\"]\n");

    behave(R"({"error":"calendar access denied"})");
    EXPECT_EQ(upcoming_events_for(state(), 1).error(), "calendar access denied");
    // Without a helper in the resource folder, the development build's own is found.
    state().resource_dir = calendar_.resources() / "nowhere";
    EXPECT_EQ(calendar_helper_path(state().resource_dir),
              fs::path(KV_BUILD_DIR) / "kovalune-calendar");
}

TEST_F(CalendarHelper, ARecordingIsNamedByTheEventOnNow) {
    behave(R"({"events":[{"id":"d","title":"Offsite","inMinutes":-600,"minutes":1440,"allDay":true},
                         {"id":"1","title":"Design review","inMinutes":5}]})");
    const int64_t now = base::now_ms();
    EXPECT_EQ(current_event_title(state().resource_dir, now), "Design review");
    EXPECT_EQ(arguments(), "[\"1\"]\n");
    store::Settings settings;
    EXPECT_EQ(engine::recording_title("", false, now, settings, state().resource_dir),
              "Meeting " + base::local_datetime(now));  // the calendar is off: no helper runs
    EXPECT_EQ(arguments(), "[\"1\"]\n");
    settings.calendarEnabled = true;
    EXPECT_EQ(engine::recording_title("", false, now, settings, state().resource_dir),
              "Design review");
    EXPECT_EQ(engine::recording_title("", true, now, settings, state().resource_dir).substr(0, 10),
              "Voice note");
    behave(R"({"events":[{"id":"1","title":"   ","inMinutes":5}]})");
    EXPECT_EQ(current_event_title(state().resource_dir, now), std::nullopt);
    behave(R"({"raw":"not json"})");
    EXPECT_EQ(engine::recording_title("", false, now, settings, state().resource_dir),
              "Meeting " + base::local_datetime(now));
}

TEST_F(CalendarHelper, AHungHelperIsKilled) {
    behave(R"({"hang":true})");
    auto run = run_helper(helper(), "1", 300ms);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), kHelperTimedOut);
}

TEST_F(CalendarHelper, AnAnswerStandsWhenTheHelperIsEndedAtItsDeadlineAfterGivingIt) {
    behave(R"({"events":[{"id":"1","title":"Standup","inMinutes":30}],"linger_ms":5000})");
    const auto started = std::chrono::steady_clock::now();
    auto run = run_helper(helper(), "1", 300ms);
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->ends_with("}]}\n")) << *run;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s)
        << "the helper's lingering was waited out past the deadline";
    auto events = read_calendar_answer(*run);
    ASSERT_TRUE(events) << events.error();
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ((*events)[0].title, "Standup");
}

}  // namespace
}  // namespace kv::integrations
