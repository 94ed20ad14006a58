// The meeting screen watch: which windows are meeting places, which lines are names, the
// lines kept while a recording runs and the attendees taken from them.
#include "engine/meeting_screen.h"

#include <gtest/gtest.h>

#include "engine/engine_state.h"

namespace kv::engine {
namespace {

TEST(IsMeetingPlace, ProgramsByWholeNameAndSitesByAddress) {
    struct Case {
        const char* app;
        std::optional<std::string> address;
        bool meeting;
    };
    const Case cases[] = {
        {"zoom", std::nullopt, true},
        {"ZOOM", std::nullopt, true},
        {"Microsoft Teams", std::nullopt, true},
        {"Google Meet", std::nullopt, true},
        {"zoom.us", std::nullopt, true},
        {"zoom helper", std::nullopt, false},
        {"Firefox", "https://meet.google.com/abc-defg-hij", true},
        {"Firefox", "https://app.slack.com/huddle/T1/C2", true},
        {"Firefox", "https://app.slack.com/client/T1", false},
        {"Firefox", "https://MEET.GOOGLE.COM/abc", false},
        {"Firefox", std::nullopt, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_meeting_place(c.app, c.address), c.meeting) << c.app;
}

TEST(LooksLikePersonName, TwoToFourCapitalisedWordsThatAreNotInterfaceWords) {
    struct Case {
        const char* text;
        bool name;
    };
    const Case cases[] = {
        {"Anna Berg", true},
        {"Jean-Luc O'Neil", true},
        {"Dr. Ann Lee", true},
        {"Zoë Åberg", true},
        {"Mute", false},
        {"Anna", false},
        {"Participants (4)", false},
        {"Raise Hand", false},
        {"Anna Berg 2", false},
        {"anna berg", false},
        {"Team Meeting", false},
        {"Anna Berg (You)", false},
        {"A B C D E", false},
        {"Anna@Berg Lee", false},
        {"Annabelle Bergström-Lindqvist Smith", true},
        {"Annabelle Bergström-Lindqvist Smithson Jones", false},
    };
    for (const Case& c : cases) EXPECT_EQ(looks_like_person_name(c.text), c.name) << c.text;
}

TEST(AttendeesFromScreen, NamesWithoutTheirRolesOnceEachAtMostTwelve) {
    (void)attendees_from_screen();
    keep_screen_lines({"Zoom Meeting", "Anna Berg (Host) (You)", "Bo Li (You) (Host)", "ANNA BERG",
                       "  ", "x", "Chat"});
    ScreenAttendees seen = attendees_from_screen();
    EXPECT_EQ(seen.names, std::vector<std::string>{"Anna Berg"});
    EXPECT_EQ(seen.text,
              "Zoom Meeting\nAnna Berg (Host) (You)\nBo Li (You) (Host)\nANNA BERG\nChat");
    EXPECT_TRUE(attendees_from_screen().text.empty());

    std::vector<std::string> lines;
    const char* const first[] = {"Ann", "Ben", "Cat", "Dan", "Eve", "Fay", "Gus",
                                 "Hal", "Ida", "Jo",  "Kim", "Lu",  "Max"};
    for (const char* f : first) lines.push_back(std::string(f) + " Smith");
    lines.push_back(std::string(250, 'z'));
    lines.push_back(std::string(250, 'z'));
    keep_screen_lines(lines);
    seen = attendees_from_screen();
    EXPECT_EQ(seen.names.size(), 12u);
    EXPECT_EQ(seen.names.back(), "Lu Smith");
    EXPECT_NE(seen.text.find("\n" + std::string(200, 'z')), std::string::npos);
    EXPECT_EQ(seen.text.find(std::string(201, 'z')), std::string::npos);
    EXPECT_EQ(seen.text.find(std::string(200, 'z')), seen.text.rfind(std::string(200, 'z')));
}

TEST(MeetingScreenWatch, ReadsAMeetingWindowEveryFortyFiveSecondsWhileRecording) {
    testing::EngineState s;
    (void)attendees_from_screen();
    int reads = 0;
    capture::Observation window{"zoom",       "Zoom Meeting",
                                std::nullopt, std::nullopt,
                                std::nullopt, "Participants (2)\nAnna Berg (Host)\nBo Li"};
    ForegroundReader read = [&](bool, bool want_text) -> std::optional<capture::Observation> {
        ++reads;
        EXPECT_TRUE(want_text);
        return window;
    };
    const int64_t t0 = 10'000'000;
    EXPECT_FALSE(meeting_screen_watch(s.state(), read, t0));  // nothing records
    EXPECT_EQ(reads, 0);
    base::lock(*s.state().recording)->recording = true;
    EXPECT_TRUE(meeting_screen_watch(s.state(), read, t0));
    EXPECT_FALSE(meeting_screen_watch(s.state(), read, t0 + 44'999));
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(meeting_screen_watch(s.state(), read, t0 + 45'000));  // the same lines again
    EXPECT_EQ(reads, 2);
    // Another program in front: nothing kept, yet the interval starts again.
    window.app_name = "Terminal";
    window.text = "Carl Dahl";
    EXPECT_FALSE(meeting_screen_watch(s.state(), read, t0 + 90'000));
    EXPECT_FALSE(meeting_screen_watch(s.state(), read, t0 + 134'999));
    EXPECT_EQ(reads, 3);
    const ScreenAttendees seen = attendees_from_screen();
    EXPECT_EQ(seen.names, (std::vector<std::string>{"Anna Berg", "Bo Li"}));
    EXPECT_EQ(seen.text, "Zoom Meeting\nParticipants (2)\nAnna Berg (Host)\nBo Li");
}

// The interval counts from the last reading of this recording on a clock that only goes on:
// a clock set back, or a new recording, reads at once.
TEST(MeetingScreenWatch, AClockSetBackOrANewRecordingReadsAtOnce) {
    testing::EngineState s;
    clear_meeting_screen();
    int reads = 0;
    capture::Observation window{"zoom",       "Zoom Meeting", std::nullopt,
                                std::nullopt, std::nullopt,   "Anna Berg"};
    ForegroundReader read = [&](bool, bool) -> std::optional<capture::Observation> {
        ++reads;
        return window;
    };
    base::lock(*s.state().recording)->recording = true;
    const int64_t t0 = 1'800'000'000'000;
    EXPECT_TRUE(meeting_screen_watch(s.state(), read, t0));
    (void)meeting_screen_watch(s.state(), read, t0 - 3'600'000);  // an hour back
    EXPECT_EQ(reads, 2);
    (void)meeting_screen_watch(s.state(), read, t0 - 3'600'000 + 1'000);  // then on as before
    EXPECT_EQ(reads, 2);
    clear_meeting_screen();  // the next recording
    (void)meeting_screen_watch(s.state(), read, t0 - 3'600'000 + 2'000);
    EXPECT_EQ(reads, 3);
    (void)attendees_from_screen();
}

}  // namespace
}  // namespace kv::engine
