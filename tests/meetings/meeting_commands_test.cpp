// The four recording commands through the dispatcher, as the front end calls them, with the
// stand-in audio helper and whisper-cli in the state's resource folder.
#include <gtest/gtest.h>

#include "bridge/command_caller.h"
#include "engine/model_catalogue.h"
#include "engine/speech_model.h"
#include "meetings/meeting_support.h"
#include "meetings/recorder.h"
#include "state/shell_services.h"
#include "store/meetings.h"
#include "support/child.h"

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
        setup.catalogue.speech = {{.file = "ggml-small.bin", .url = "http://127.0.0.1:9/s", .label = "speech model",
                                   .size = 4'000'000, .ram = 0},
                                  {.file = "ggml-large-v3-turbo-q5_0.bin", .url = "http://127.0.0.1:9/l",
                                   .label = "speech model", .size = 4'000'000, .ram = 16}};
        testing::put_file(engine::speech_model_path(*state), testing::kMeetingGrammar);
        kit.whisper_behaviour({{"result", testing::whisper_result({})}});
    }
    void TearDown() override {
        (void)meetings::stop_recorder();
        state::set_shell_services({});
        // The processing of a stopped meeting ends with the list told.
        EXPECT_TRUE(eventually(
            [&] {
                const auto listed = base::lock(state->store)->list_meetings(10).value();
                for (auto& m : listed)
                    if (m.status == "transcribing") return false;
                return true;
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
    kit.audio_behaviour({{"say", {R"({"event":"mic","state":"recording","sampleRate":16000})",
                                  R"({"event":"system","state":"recording","sampleRate":16000})",
                                  R"({"event":"tick","micFrames":32000,"systemFrames":31999,"micPeak":0.5})"}}});
    const std::string started = caller.call("start_meeting", {{"title", "  Weekly sync "}, {"voiceNote", false}});
    ASSERT_EQ(started.substr(0, 4), "ok: ") << started;
    const int64_t id = std::stoll(started.substr(4));
    EXPECT_EQ(caller.call("start_meeting"), "error: Already recording");
    ASSERT_TRUE(eventually([&] { return status()["micSeconds"] == 2; }, 5s));
    nlohmann::ordered_json report = status();
    std::vector<std::string> keys;
    for (auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"recording", "lastSoundAt", "meetingId", "startedAt", "micOk", "systemOk",
                                              "detail", "liveText", "micSeconds", "systemSeconds", "ready",
                                              "detailReady", "dictating"}));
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
    ASSERT_TRUE(base::lock(state->store)->db().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
        "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) "
        "SELECT 'Meeting', 'm', i, i, 'personal' FROM n; "
        "INSERT INTO meetings(activity_id, title, started_at, status) SELECT id, 'm', started_at, 'done' FROM activities"));
    auto count = [&](nlohmann::json args) {
        const std::string answer = caller.call("list_meetings", std::move(args));
        return answer.starts_with("ok: ") ? nlohmann::json::parse(answer.substr(4)).size() : size_t{9999};
    };
    EXPECT_EQ(count(nlohmann::json::object()), 100u);
    EXPECT_EQ(count({{"limit", 0}}), 0u);
    EXPECT_EQ(count({{"limit", 5000}}), 1000u);
    EXPECT_EQ(caller.call("list_meetings", {{"limit", -1}}),
              "error: invalid args `limit` for command `list_meetings`: invalid value: integer `-1`, expected u32");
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
              "error: invalid args `voiceNote` for command `start_meeting`: invalid type: string \"yes\", expected a "
              "boolean");
    EXPECT_FALSE(meetings::recorder_running());
}

}  // namespace
}  // namespace kv
