// The audio helper's reports and what each one changes of the shared recording status and the
// counters beside it; and the reader that takes them off the helper's output.
#include "meetings/helper_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "support/log_capture.h"

namespace kv::meetings {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;

struct Outcome {
    RecordingStatus status;
    int64_t mic_frames = 0;
    int64_t system_frames = 0;
    bool mic_denied = false;
};

// `line` applied to a status that already says something, with the counters at 7, 8 and the
// microphone refused.
Outcome after(std::string_view line) {
    base::Guarded<RecordingStatus> status;
    {
        auto s = base::lock(status);
        s->mic_ok = s->system_ok = true;
        s->detail = "before";
    }
    RecorderCounters counters;
    counters.mic_frames = 7;
    counters.system_frames = 8;
    counters.mic_denied = true;
    apply_helper_line(line, status, counters);
    RecordingStatus copy = *base::lock(status);
    if (copy.last_sound_at) copy.last_sound_at = *copy.last_sound_at > 0 ? kNow : -1;
    return {copy, counters.mic_frames, counters.system_frames, counters.mic_denied};
}

TEST(HelperEvents, EachReportChangesItsPartOfTheStatus) {
    struct Case {
        std::string line;
        bool mic_ok, system_ok;
        std::string detail;
        int64_t mic_frames, system_frames;
        bool mic_denied;
        bool sound;
    };
    const std::vector<Case> cases = {
        {R"({"event":"mic","state":"recording","sampleRate":48000})", true, true, "before", 7, 8,
         false, false},
        {R"({"event":"mic","state":"denied","message":"blocked"})", false, true,
         "microphone: blocked", 7, 8, true, false},
        {R"({"event":"mic","state":"failed","message":"Connection refused"})", false, true,
         "microphone: Connection refused", 7, 8, true, false},
        {R"({"event":"system","state":"failed","message":"No such entity"})", true, false,
         "system audio: No such entity", 7, 8, true, false},
        {R"({"event":"system","state":"recording","message":5})", true, true, "before", 7, 8, true,
         false},
        {R"({"event":"tick","micFrames":32000,"systemFrames":16,"micPeak":0.01,"systemPeak":0.5})",
         true, true, "before", 32000, 16, true, true},
        {R"({"event":"tick","micFrames":1,"systemFrames":2,"micPeak":0.02,"systemPeak":0.02})",
         true, true, "before", 1, 2, true, false},
        {R"({"event":"stopped","micFrames":1.5,"systemFrames":-3,"micPeak":0.03})", true, true,
         "before", 0, -3, true, true},
        {R"({"event":"tick","micFrames":9223372036854775808,"systemFrames":"9"})", true, true,
         "before", 0, 0, true, false},
        {R"({"event":"tick"})", true, true, "before", 0, 0, true, false},
        // Nothing happens for these.
        {R"({"event":"hello","micFrames":1})", true, true, "before", 7, 8, true, false},
        {R"({"event":5,"state":"recording"})", true, true, "before", 7, 8, true, false},
        {R"({"state":"recording"})", true, true, "before", 7, 8, true, false},
        {R"(["event","mic"])", true, true, "before", 7, 8, true, false},
        {"not json at all", true, true, "before", 7, 8, true, false},
        {"{\"event\":\"mic\",\"state\":\"denied\",\"message\":\"\xff\"}", true, true, "before", 7,
         8, true, false},
    };
    for (const Case& c : cases) {
        Outcome o = after(c.line);
        EXPECT_EQ(o.status.mic_ok, c.mic_ok) << c.line;
        EXPECT_EQ(o.status.system_ok, c.system_ok) << c.line;
        EXPECT_EQ(o.status.detail, c.detail) << c.line;
        EXPECT_EQ(o.mic_frames, c.mic_frames) << c.line;
        EXPECT_EQ(o.system_frames, c.system_frames) << c.line;
        EXPECT_EQ(o.mic_denied, c.mic_denied) << c.line;
        EXPECT_EQ(o.status.last_sound_at.has_value(), c.sound) << c.line;
    }
}

TEST(HelperEvents, TheMicrophoneStatesAreLogged) {
    testing::LogCapture log;
    (void)after(R"({"event":"mic","state":"recording","sampleRate":48000})");
    (void)after(R"({"event":"mic","state":"recording"})");
    (void)after(R"({"event":"mic","state":"denied","message":"blocked"})");
    (void)after(R"({"event":"mic","state":"denied"})");
    // Without a sound server each channel fails: said in the log, not only in the detail.
    (void)after(R"({"event":"mic","state":"failed","message":"Connection refused"})");
    (void)after(R"({"event":"system","state":"failed","message":"Connection refused"})");
    (void)after(R"({"event":"system","state":"failed"})");
    EXPECT_EQ(
        log.messages(),
        (std::vector<std::string>{
            "microphone: recording at 48000 Hz", "microphone: recording at 0 Hz",
            "microphone: refused \u2014 blocked", "microphone: refused \u2014 no reason given",
            "microphone: cannot record \u2014 Connection refused",
            "system audio: cannot record \u2014 Connection refused",
            "system audio: cannot record \u2014 no reason given"}));
}

// The reader over a real pipe: lines split across reads, "\r\n" endings, a line it cannot read
// between two it can (it reads on), and the end of the stream.
TEST(HelperEvents, TheReaderReadsOnPastALineItCannotRead) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto status = std::make_shared<base::Guarded<RecordingStatus>>();
    RecorderCounters& counters = recorder_counters();
    counters.mic_frames = 0;
    std::thread reader([fd = fds[0], status] { recorder_events(fd, status); });
    auto put = [&](std::string_view bytes) {
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    put(R"({"event":"mic","sta)");
    put("te\":\"recording\"}\r\n\xc3\x28 not text\n");
    put(std::string(70'000, 'x'));  // a line far too long, dropped whole
    put("\n{\"event\":\"tick\",\"micFrames\":48000}\n");
    ::close(fds[1]);
    reader.join();
    EXPECT_TRUE(base::lock(*status)->mic_ok);
    EXPECT_EQ(counters.mic_frames.load(), 48000);
}

}  // namespace
}  // namespace kv::meetings
