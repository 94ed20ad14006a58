// The four recording commands through the dispatcher, as the front end calls them, with the
// stand-in audio helper and whisper-cli in the state's resource folder.
#include <gtest/gtest.h>

#include "bridge/command_caller.h"
#include "engine/call_watch.h"
#include "engine/model_catalogue.h"
#include "engine/recording.h"
#include "engine/speech_model.h"
#include "meetings/meeting_support.h"
#include "meetings/recorder.h"
#include "state/shell_services.h"
#include "store/meetings.h"
#include "support/child.h"
#include "support/log_capture.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

class MeetingCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        state::set_shell_services({});
        state = &caller.manage_state();
        state->resource_dir = kit.resources();
        setup.catalogue.speech = testing::unreachable_speech_models();
        testing::put_file(engine::speech_model_path(*state), testing::kMeetingGrammar);
        kit.whisper_behaviour({{"result", testing::whisper_result({})}});
    }
    void TearDown() override {
        (void)meetings::stop_recorder();
        state::set_shell_services({});
        // The processing of a stopped meeting ends with the list told, after its row says how
        // it ended: its thread must be over before the caller and the stand-ins go.
        EXPECT_TRUE(eventually(
            [&] {
                const auto listed = base::lock(state->store)->list_meetings(10).value();
                for (auto& m : listed)
                    if (m.status == "transcribing") return false;
                return engine::meetings_processing() == 0;
            },
            20s));
    }
    nlohmann::ordered_json status() {
        const std::string answer = caller.call("recording_status");
        EXPECT_EQ(answer.substr(0, 4), "ok: ") << answer;
        return nlohmann::ordered_json::parse(answer.substr(4));
    }

    testing::CompanionFolder kit;
    engine::RuntimeSetup setup = engine::builtin_runtime_setup();
    engine::ScopedRuntimeSetup scoped{setup};
    testing::CommandCaller caller;
    state::AppState* state = nullptr;
};

TEST_F(MeetingCommands, StartReportStopAndList) {
    kit.audio_behaviour(
        {{"say",
          {R"({"event":"mic","state":"recording","sampleRate":16000})",
           R"({"event":"system","state":"recording","sampleRate":16000})",
           R"({"event":"tick","micFrames":32000,"systemFrames":31999,"micPeak":0.5})"}}});
    const std::string started =
        caller.call("start_meeting", {{"title", "  Weekly sync "}, {"voiceNote", false}});
    ASSERT_EQ(started.substr(0, 4), "ok: ") << started;
    const int64_t id = std::stoll(started.substr(4));
    EXPECT_EQ(caller.call("start_meeting"), "error: Already recording");
    ASSERT_TRUE(eventually([&] { return status()["micSeconds"] == 2; }, 5s));
    nlohmann::ordered_json report = status();
    std::vector<std::string> keys;
    for (auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"recording", "lastSoundAt", "meetingId", "startedAt",
                                        "micOk", "systemOk", "detail", "liveText", "micSeconds",
                                        "systemSeconds", "ready", "detailReady", "dictating"}));
    EXPECT_EQ(report["recording"], true);
    EXPECT_EQ(report["meetingId"], id);
    EXPECT_EQ(report["micOk"], true);
    EXPECT_EQ(report["systemOk"], true);
    EXPECT_TRUE(report["lastSoundAt"].is_number());
    EXPECT_EQ(report["systemSeconds"], 1);
    EXPECT_EQ(report["ready"], true);
    EXPECT_EQ(report["detailReady"], "ready");
    EXPECT_EQ(report["dictating"], false);

    EXPECT_EQ(caller.call("stop_meeting"), "ok: null");
    EXPECT_EQ(caller.call("stop_meeting"), "ok: null");
    const std::string listed = caller.call("list_meetings");
    ASSERT_EQ(listed.substr(0, 4), "ok: ") << listed;
    const nlohmann::json meetings = nlohmann::json::parse(listed.substr(4));
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0]["id"], id);
    EXPECT_EQ(meetings[0]["title"], "Weekly sync");
    EXPECT_TRUE(meetings[0]["endedAt"].is_number());
}

TEST_F(MeetingCommands, TheListIsCappedAndEmptyForZero) {
    ASSERT_TRUE(
        base::lock(state->store)
            ->db()
            .exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
                  "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) "
                  "SELECT 'Meeting', 'm', i, i, 'personal' FROM n; "
                  "INSERT INTO meetings(activity_id, title, started_at, status) SELECT id, 'm', "
                  "started_at, 'done' FROM activities"));
    auto count = [&](nlohmann::json args) {
        const std::string answer = caller.call("list_meetings", std::move(args));
        return answer.starts_with("ok: ") ? nlohmann::json::parse(answer.substr(4)).size()
                                          : size_t{9999};
    };
    EXPECT_EQ(count(nlohmann::json::object()), 100u);
    EXPECT_EQ(count({{"limit", 0}}), 0u);
    EXPECT_EQ(count({{"limit", 5000}}), 1000u);
    EXPECT_EQ(caller.call("list_meetings", {{"limit", -1}}),
              "error: invalid args `limit` for command `list_meetings`: invalid value: integer "
              "`-1`, expected u32");
}

TEST_F(MeetingCommands, ADictationReportsNoRecording) {
    state::ShellServices services;
    services.dictation_active = [] { return true; };
    state::set_shell_services(services);
    base::lock(*state->recording)->recording = true;
    const nlohmann::ordered_json report = status();
    EXPECT_EQ(report["recording"], false);
    EXPECT_EQ(report["dictating"], true);
}

TEST_F(MeetingCommands, AVoiceNoteNeedsABooleanFlag) {
    EXPECT_EQ(caller.call("start_meeting", {{"voiceNote", "yes"}}),
              "error: invalid args `voiceNote` for command `start_meeting`: invalid type: string "
              "\"yes\", expected a "
              "boolean");
    EXPECT_FALSE(meetings::recorder_running());
}

// Call detection with the recorder's stand-ins: a meeting window in front starts a recording
// (or reminds), six checks without it stop the one the watch started, and only that one.
TEST_F(MeetingCommands, CallDetectionStartsRemindsAndStopsItsOwnRecording) {
    engine::reset_call_watch();
    std::optional<capture::Observation> front =
        capture::Observation{"Zoom Workplace", "Zoom Meeting", std::nullopt,
                             "/opt/zoom/zoom", std::nullopt,   std::nullopt};
    const capture::Observation other{"Terminal",       "bash",       std::nullopt,
                                     "/usr/bin/xterm", std::nullopt, std::nullopt};
    const capture::Observation zoom = *front;
    engine::ForegroundReader read = [&](bool, bool want_text) {
        EXPECT_FALSE(want_text);
        return front;
    };
    auto titles = [&] {
        std::vector<std::string> out;
        for (auto& p : caller.emitted("notch-update")) out.push_back(p["title"]);
        return out;
    };
    int64_t t = 50'000'000;
    auto check = [&](const capture::Observation& in_front) {
        front = in_front;
        engine::call_watch(caller.app(), *state, read, t);
        t += engine::kCallCheckMs;
    };

    base::lock(state->settings)->autoListenCalls = true;
    check(zoom);  // the stem "zoom" of its executable names it
    ASSERT_TRUE(meetings::recorder_running());
    EXPECT_TRUE(engine::call_watch_started_recording());
    engine::call_watch(caller.app(), *state, read, t - 1);  // within 20 s: nothing at all
    for (int i = 0; i < 5; ++i) check(other);
    check(zoom);  // back before the sixth: it keeps running
    for (int i = 0; i < 5; ++i) check(other);
    EXPECT_TRUE(meetings::recorder_running());
    check(other);
    EXPECT_FALSE(meetings::recorder_running());
    EXPECT_EQ(titles(), (std::vector<std::string>{"In a call", "Call ended"}));
    ASSERT_TRUE(eventually(
        [&] {
            return base::lock(state->store)->list_meetings(1).value()[0].status != "transcribing";
        },
        20s));

    // Stopped by the user: a recording started by hand afterwards is not the watch's.
    check(zoom);
    ASSERT_TRUE(meetings::recorder_running());
    caller.call("stop_meeting");
    ASSERT_EQ(caller.call("start_meeting").substr(0, 4), "ok: ");
    for (int i = 0; i < 7; ++i) check(other);
    EXPECT_TRUE(meetings::recorder_running());
    EXPECT_FALSE(engine::call_watch_started_recording());
    caller.call("stop_meeting");

    // Without the switch: a reminder, again after fifteen minutes or for another title.
    base::lock(state->settings)->autoListenCalls = false;
    const size_t before = titles().size();
    check(zoom);
    check(zoom);
    t += engine::kCallReminderMs - 2 * engine::kCallCheckMs;
    check(zoom);  // exactly fifteen minutes after the reminder: not yet
    check(zoom);
    capture::Observation renamed = zoom;
    renamed.window_title = "Zoom Meeting 2";
    check(renamed);
    const std::vector<std::string> all = titles();
    const std::vector<std::string> later(all.begin() + static_cast<std::ptrdiff_t>(before),
                                         all.end());
    EXPECT_EQ(later, (std::vector<std::string>{"In a call?", "In a call?", "In a call?"}));
    EXPECT_FALSE(meetings::recorder_running());
}

// A meeting's address carries its number and its password: the log names the host alone.
TEST_F(MeetingCommands, CallDetectionLogsTheMeetingsHostNeverItsAddress) {
    engine::reset_call_watch();
    base::lock(state->settings)->autoListenCalls = false;
    const std::optional<capture::Observation> front =
        capture::Observation{"Chromium",
                             "Zoom meeting",
                             std::nullopt,
                             "/usr/lib/chromium/chromium",
                             "https://us02web.zoom.us/j/85012345678?pwd=aBcDeFgH12345678",
                             std::nullopt};
    engine::ForegroundReader read = [&](bool, bool) { return front; };
    testing::LogCapture log;
    engine::call_watch(caller.app(), *state, read, 50'000'000);
    EXPECT_EQ(log.matching("call: "),
              std::vector<std::string>{"call: Chromium in front (us02web.zoom.us)"});
    for (const std::string& message : log.messages()) {
        EXPECT_EQ(message.find("85012345678"), std::string::npos) << message;
        EXPECT_EQ(message.find("aBcDeFgH12345678"), std::string::npos) << message;
    }
}

// The clock set back by a day after the watch last looked (or its times taken while the clock
// ran ahead): the checks, the stop of its own recording and the reminder are due at once rather
// than a day later.
TEST_F(MeetingCommands, CallDetectionGoesOnAtOnceAfterTheClockIsSetBack) {
    engine::reset_call_watch();
    const capture::Observation zoom{"Zoom Workplace", "Zoom Meeting", std::nullopt,
                                    "/opt/zoom/zoom", std::nullopt,   std::nullopt};
    const capture::Observation other{"Terminal",       "bash",       std::nullopt,
                                     "/usr/bin/xterm", std::nullopt, std::nullopt};
    std::optional<capture::Observation> front;
    engine::ForegroundReader read = [&](bool, bool) { return front; };
    int64_t t = 50'000'000 + 86'400'000;
    auto check = [&](const capture::Observation& in_front) {
        front = in_front;
        engine::call_watch(caller.app(), *state, read, t);
        t += engine::kCallCheckMs;
    };

    base::lock(state->settings)->autoListenCalls = true;
    check(zoom);
    ASSERT_TRUE(meetings::recorder_running());
    t -= 86'400'000;  // a day back
    for (int i = 0; i < 6; ++i) check(other);
    EXPECT_FALSE(meetings::recorder_running()) << "the window has been gone for six checks";
    EXPECT_FALSE(engine::call_watch_started_recording());
    ASSERT_TRUE(eventually(
        [&] {
            return base::lock(state->store)->list_meetings(1).value()[0].status != "transcribing";
        },
        20s));

    // A reminder a day ahead, then the clock put back: the same title is reminded of again.
    base::lock(state->settings)->autoListenCalls = false;
    t += 86'400'000;
    const size_t before = caller.emitted("notch-update").size();
    check(zoom);
    t -= 86'400'000;
    check(zoom);
    const auto updates = caller.emitted("notch-update");
    ASSERT_EQ(updates.size(), before + 2);
    EXPECT_EQ(updates[before]["title"], "In a call?");
    EXPECT_EQ(updates[before + 1]["title"], "In a call?");
}

TEST_F(MeetingCommands, DeletingOrWipingTheMeetingBeingRecordedStopsItFirst) {
    kit.audio_behaviour(
        {{"say",
          {R"({"event":"mic","state":"recording","sampleRate":16000})",
           R"({"event":"tick","micFrames":32000,"systemFrames":32000,"micPeak":0.5})"}}});
    struct Row {
        const char* command;
        bool with_id;
    };
    for (const Row& row : {Row{"delete_meeting", true}, Row{"wipe_all", false}}) {
        const std::string started = caller.call("start_meeting", {{"title", "Deleted"}});
        ASSERT_EQ(started.substr(0, 4), "ok: ") << row.command << ": " << started;
        const int64_t id = std::stoll(started.substr(4));
        const std::string folder =
            base::lock(state->store)->meeting_audio_dir(id).value().value_or("");
        ASSERT_TRUE(eventually([&] { return status()["micSeconds"] == 2; }, 5s)) << row.command;

        const nlohmann::json args =
            row.with_id ? nlohmann::json{{"id", id}} : nlohmann::json::object();
        EXPECT_EQ(caller.call(row.command, args), "ok: null") << row.command;
        EXPECT_FALSE(meetings::recorder_running()) << row.command;
        EXPECT_EQ(status()["recording"], false) << row.command;
        EXPECT_EQ(status()["meetingId"], nullptr) << row.command;
        EXPECT_FALSE(std::filesystem::exists(folder)) << row.command << ": " << folder;
        EXPECT_EQ(caller.call("list_meetings"), "ok: []") << row.command;

        // The next meeting records into a folder of its own, whatever id it gets.
        const std::string next = caller.call("start_meeting", {{"title", "Next"}});
        ASSERT_EQ(next.substr(0, 4), "ok: ") << row.command << ": " << next;
        const int64_t next_id = std::stoll(next.substr(4));
        const std::string next_folder =
            base::lock(state->store)->meeting_audio_dir(next_id).value().value_or("");
        EXPECT_NE(next_folder, folder) << row.command;
        EXPECT_EQ(status()["meetingId"], next_id) << row.command;
        EXPECT_TRUE(meetings::recorder_running()) << row.command;
        EXPECT_EQ(caller.call("delete_meeting", {{"id", next_id}}), "ok: null") << row.command;
        EXPECT_FALSE(meetings::recorder_running()) << row.command;
    }
}

}  // namespace
}  // namespace kv
