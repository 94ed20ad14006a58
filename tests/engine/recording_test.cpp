// The recording life cycle over a real store, with real child processes standing in for the
// audio helper and whisper-cli: starting (titles, refusals, one recording at a time, a start
// that fails), stopping and the processing that follows, the silence stop and the resumption
// at start-up.
#include "engine/recording.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/clock.h"
#include "base/local_days.h"
#include "engine/meeting_app.h"
#include "engine/meeting_processing.h"
#include "meetings/helper_events.h"
#include "meetings/live_notes.h"
#include "meetings/wav.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::put_file;
using testing::whisper_result;

namespace fs = std::filesystem;

class Recording : public testing::MeetingApp {
  protected:
    // A helper that records one second of silence on each channel it is asked for.
    void SetUp() override {
        MeetingApp::SetUp();
        kit.audio_behaviour({{"micWav", 32'000}, {"systemWav", 32'000}});
        kit.whisper_behaviour(
            {{"result", whisper_result({{"good morning everyone", 500, 1'500}})}});
    }
    int64_t start(std::string title = "", bool voice_note = false) {
        auto id = start_recording(app, *state, title, voice_note);
        EXPECT_TRUE(id) << id.error();
        return id.value_or(0);
    }
    meetings::RecordingStatus status() { return *base::lock(*state->recording); }
    std::vector<std::string> tray_texts() {
        std::vector<std::string> out;
        for (auto& c : host.calls_of("set_menu_item_text")) out.push_back(c["text"]);
        return out;
    }
    void with_tray() {
        ASSERT_TRUE(host.create_tray(app::tray_config(*base::lock(state->settings)),
                                     [](const std::string&) {}));
        *base::lock(state->meeting_item) = shell::MenuItem(host, "meeting");
    }
};

TEST_F(Recording, AMeetingRecordsUntilItsStopThenIsTranscribedAndLabelled) {
    with_tray();
    const int64_t before = base::now_ms();
    const int64_t id = start("  Weekly sync  ");
    store::Meeting m = meeting(id);
    EXPECT_EQ(m.title, "Weekly sync");
    EXPECT_EQ(m.status, "recording");
    EXPECT_GE(m.started_at, before);
    const fs::path folder = data_dir() / "recordings" / std::to_string(m.started_at);
    ASSERT_TRUE(eventually([&] { return kit.audio_starts().size() == 1; }, 5s));
    EXPECT_EQ(kit.audio_starts(), std::vector<nlohmann::json>{nlohmann::json({folder.string()})});
    const meetings::RecordingStatus recording = status();
    EXPECT_TRUE(recording.recording);
    EXPECT_EQ(recording.meeting_id, id);
    EXPECT_EQ(recording.started_at, m.started_at);
    EXPECT_EQ(emitted("meetings-changed"), std::vector<std::string>{"null"});
    EXPECT_EQ(tray_texts(), std::vector<std::string>{"Stop recording \u25cf"});
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "system.wav"); }, 5s));

    engine::stop_meeting(app, *state);
    EXPECT_FALSE(meetings::recorder_running());
    EXPECT_EQ(tray_texts().back(), "Record meeting");
    ASSERT_TRUE(ends_as(id, "done"));
    // Processing ends by telling the list.
    // start, stop, the write-up, the end
    ASSERT_TRUE(eventually([&] { return emitted("meetings-changed").size() == 4; }, 5s));
    m = meeting(id);
    EXPECT_EQ(m.detail, "2 turns");
    ASSERT_TRUE(m.ended_at);
    EXPECT_GE(*m.ended_at, m.started_at);
    // Both channels heard the same words: the microphone's line first.
    EXPECT_EQ(snapshot_texts(m.activity_id),
              std::vector<std::string>{
                  std::to_string(m.started_at) +
                  "|[00:00] You: good morning everyone\n[00:00] Others: good morning everyone"});
    EXPECT_EQ(base::lock(state->store)->db().query_int64("SELECT ended_at FROM activities").value(),
              m.ended_at);
    EXPECT_TRUE(eventually([&] { return !fs::exists(folder); }, 5s))
        << "the audio goes once the meeting is done";
    EXPECT_EQ(status().detail, "");
    EXPECT_FALSE(status().recording);
    EXPECT_TRUE(state->engine_wake->load());
}

TEST_F(Recording, AVoiceNoteRecordsTheMicrophoneAloneUnderADatedTitle) {
    const int64_t id = start("   ", true);
    const store::Meeting m = meeting(id);
    EXPECT_TRUE(std::regex_match(m.title, std::regex(R"(Voice note \d{4}-\d\d-\d\d \d\d:\d\d)")))
        << m.title;
    EXPECT_EQ(m.title, "Voice note " + base::local_datetime(m.started_at));
    ASSERT_TRUE(eventually([&] { return kit.audio_starts().size() == 1; }, 5s));
    EXPECT_EQ(kit.audio_starts()[0][1], "--no-system");
}

TEST_F(Recording, AMeetingWithoutATitleIsNamedByItsStart) {
    // The calendar is read, but it has no event on now: the default stands.
    testing::ScopedEnv no_calendars("XDG_DATA_HOME", "/nonexistent/kovalune-test");
    base::lock(state->settings)->calendarEnabled = true;
    const int64_t id = start();
    EXPECT_EQ(meeting(id).title, "Meeting " + base::local_datetime(meeting(id).started_at));
    EXPECT_EQ(recording_title("", false, 0, store::Settings{}),
              "Meeting " + base::local_datetime(0));
    EXPECT_EQ(recording_title(" x ", true, 0, store::Settings{}), "x");
}

TEST_F(Recording, OnlyOneRecordingRunsAtATime) {
    const int64_t first = start();
    EXPECT_EQ(start_recording(app, *state, "second", false).error(), "Already recording");
    EXPECT_EQ(meetings::current_recorder()->meeting_id, first);
    ASSERT_TRUE(eventually([&] { return kit.audio_starts().size() == 1; }, 5s));
    (void)meetings::stop_recorder();

    // Starts at the same moment: one wins, one helper runs, no other row is written.
    std::vector<std::thread> starts;
    std::atomic<int> won{0};
    for (int i = 0; i < 6; ++i)
        starts.emplace_back([&] {
            if (start_recording(app, *state, "together", false)) ++won;
        });
    for (auto& t : starts) t.join();
    EXPECT_EQ(won.load(), 1);
    EXPECT_TRUE(eventually([&] { return kit.audio_starts().size() == 2; }, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(kit.audio_starts().size(), 2u);
    EXPECT_EQ(base::lock(state->store)->list_meetings(100).value().size(), 2u);
}

TEST_F(Recording, AStartIsRefusedWithoutTheSpeechProgram) {
    without_whisper();
    EXPECT_EQ(start_recording(app, *state, "", false).error(), std::string(kWhisperMissing));
    EXPECT_TRUE(base::lock(state->store)->list_meetings(10).value().empty());
    EXPECT_TRUE(kit.audio_starts().empty());
}

TEST_F(Recording, WithoutTheSpeechModelNoLiveTranscriptRuns) {
    fs::remove(speech_model_path(*state));
    EXPECT_EQ(recording_readiness(*state).detail, "The speech model (4 MB) downloads on first use");
    meetings::ScopedLiveTiming quick({std::chrono::milliseconds(50), 2});
    start();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(kit.whisper_runs().empty());
}

TEST_F(Recording, AStartThatFailsLeavesNoRecordingBehind) {
    put_file(data_dir() / "recordings", "a file where the folder should be");
    auto refused = start_recording(app, *state, "Standup", false);
    ASSERT_FALSE(refused);
    const auto listed = base::lock(state->store)->list_meetings(10).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].status, "failed");
    EXPECT_EQ(listed[0].detail, refused.error());
    EXPECT_EQ(status(), meetings::RecordingStatus{});
    EXPECT_EQ(emitted("meetings-changed"), std::vector<std::string>{"null"});
    EXPECT_FALSE(meetings::recorder_running());
}

TEST_F(Recording, AStopWithNothingRecordingDoesNothing) {
    engine::stop_meeting(app, *state);
    engine::stop_meeting(app, *state);
    EXPECT_TRUE(emits().empty());
}

TEST_F(Recording, ARecorderWithoutAMeetingIsDroppedAtTheStop) {
    testing::LogCapture log;
    ASSERT_TRUE(meetings::start_recorder(kit.audio_helper(), dir / "dictation", 0, 5,
                                         state->recording, true));
    base::lock(*state->recording)->live_text = "words";
    engine::stop_meeting(app, *state);
    EXPECT_EQ(status(), meetings::RecordingStatus{});
    EXPECT_EQ(emitted("meetings-changed"), std::vector<std::string>{"null"});
    EXPECT_EQ(log.matching("stop: recorder had no meeting attached; nothing to save").size(), 1u);
}

TEST_F(Recording, AStopDuringADictationFinishesTheDictationInstead) {
    testing::LogCapture log;
    int toggles = 0;
    state::ShellServices services;
    services.dictation_active = [] { return true; };
    services.dictation_toggle = [&](state::App&, state::AppState&) -> Result<std::string> {
        ++toggles;
        return std::string("finishing");
    };
    state::set_shell_services(services);
    const int64_t id = start();
    engine::stop_meeting(app, *state);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(meeting(id).status, "recording");
    EXPECT_TRUE(meetings::recorder_running());
    EXPECT_EQ(log.matching("stop: a dictation was running, finished it instead").size(), 1u);
}

TEST(SilenceDue, CountsSixMinutesFromTheLastSoundElseFromTheStart) {
    const int64_t ten = 36'000'000;
    struct Case {
        const char* name;
        bool recording;
        std::optional<int64_t> started_at, last_sound_at;
        int64_t now;
        bool due;
    };
    const std::vector<Case> cases = {
        {"at 10:06:00 after a sound at 10:00:00", true, 0, ten, ten + 360'000, true},
        {"at 10:05:59.999", true, 0, ten, ten + 359'999, false},
        {"no sound: from the start", true, ten, std::nullopt, ten + 360'000, true},
        {"not recording", false, ten, ten, ten + 999'999, false},
        {"neither time known", true, std::nullopt, std::nullopt, ten, false},
    };
    for (const Case& c : cases) {
        meetings::RecordingStatus s;
        s.recording = c.recording;
        s.started_at = c.started_at;
        s.last_sound_at = c.last_sound_at;
        EXPECT_EQ(silence_due(s, c.now), c.due) << c.name;
    }
}

TEST_F(Recording, SixSilentMinutesStopTheRecordingAndSaySo) {
    testing::LogCapture log;
    const int64_t id = start();
    const int64_t started = meeting(id).started_at;
    ASSERT_TRUE(eventually(
        [&] {
            return fs::exists(data_dir() / "recordings" / std::to_string(started) / "system.wav");
        },
        5s));
    auto_stop_silent_meeting(app, *state, started + 359'999);
    EXPECT_TRUE(meetings::recorder_running());
    auto_stop_silent_meeting(app, *state, started + 360'000);
    EXPECT_FALSE(meetings::recorder_running());
    EXPECT_EQ(meeting(id).status == "transcribing" || meeting(id).status == "done", true);
    EXPECT_EQ(log.matching("meeting: six minutes without a sound, stopping").size(), 1u);
    auto notes = emitted("notch-update");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(R"("title":"Recording stopped")"), std::string::npos) << notes[0];
    EXPECT_NE(
        notes[0].find(
            "Six minutes went by without a sound, so Kovalune stopped recording. Whatever it heard "
            "before that is kept."),
        std::string::npos);
    ASSERT_TRUE(ends_as(id, "done"));
}

TEST_F(Recording, TheSilenceStopWaitsWhileADictationRuns) {
    start();
    state::ShellServices services;
    services.dictation_active = [] { return true; };
    state::set_shell_services(services);
    auto_stop_silent_meeting(app, *state, base::now_ms() + 3'600'000);
    EXPECT_TRUE(meetings::recorder_running());
}

TEST_F(Recording, MeetingsLeftUnfinishedAreProcessedAtTheNextStart) {
    testing::LogCapture log;
    const int64_t t = 1'700'000'000'000;
    auto add = [&](int64_t start, std::string_view status_word) {
        auto [id, activity] = base::lock(state->store)->insert_meeting("m", start, "").value();
        EXPECT_TRUE(
            base::lock(state->store)->set_meeting_status(id, status_word, "", std::nullopt));
        return id;
    };
    auto folder = [&](std::string name) {
        testing::write_silence_wav(data_dir() / "recordings" / name / "mic.wav", 32'000);
    };
    const int64_t failed = add(t + 1'500, "failed");
    const int64_t done = add(t + 100'000, "done");
    const int64_t far = add(t + 202'000, "recording");
    folder(std::to_string(t));
    folder(std::to_string(t + 100'000));
    folder(std::to_string(t + 200'000));
    folder("not-a-number");
    std::filesystem::create_directories(data_dir() / "recordings" /
                                        std::to_string(t + 300'000));  // no mic.wav
    resume_unfinished_meetings(app, *state);
    ASSERT_TRUE(ends_as(failed, "done"));
    EXPECT_EQ(meeting(done).status, "done");
    EXPECT_EQ(meeting(far).status, "recording");
    EXPECT_EQ(log.matching("was left unfinished").size(), 1u);
    EXPECT_EQ(log.matching("resume: meeting " + std::to_string(failed) +
                           " was left unfinished, transcribing it now")
                  .size(),
              1u);
    // Its chunks are stamped from the folder's start.
    EXPECT_EQ(snapshot_texts(meeting(failed).activity_id)[0].substr(0, 13), std::to_string(t));
    EXPECT_TRUE(fs::exists(data_dir() / "recordings" / std::to_string(t + 100'000)));
    EXPECT_TRUE(
        eventually([&] { return !fs::exists(data_dir() / "recordings" / std::to_string(t)); }, 5s));
}

TEST_F(Recording, TheRecordingOfThisRunIsNotTakenForALeftOverOne) {
    const int64_t id = start();
    ASSERT_TRUE(eventually(
        [&] {
            return fs::exists(data_dir() / "recordings" / std::to_string(meeting(id).started_at) /
                              "mic.wav");
        },
        5s));
    resume_unfinished_meetings(app, *state);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(meeting(id).status, "recording");
    EXPECT_TRUE(kit.whisper_runs().empty());
}

}  // namespace
}  // namespace kv::engine
