// Meetings recorded for real (the suites "Sound*", run by tests/run_with_sound.sh beside a
// sound server of their own): speech made by espeak-ng is played into the virtual microphone
// and into the sink whose monitor is the system audio, the real audio helper records both, the
// stand-in whisper-cli recognises them with pocketsphinx, and the meeting's transcript says who
// said what. And the program itself, killed in the middle of a meeting, leaves no helper
// behind, and its next start transcribes what was recorded.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "commands/meeting_commands.h"
#include "engine/meeting_app.h"
#include "json/record.h"
#include "meetings/live_notes.h"
#include "platform/process.h"
#include "support/program_machine.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;

const fs::path kAudioHelper = fs::path(KV_BUILD_DIR) / "kovalune-audio";

// The audio helpers that record into a folder below `data`: other runs of the same build may
// record at the same time, into folders of their own.
size_t helpers_recording_into(const fs::path& data) {
    size_t count = 0;
    for (const auto& helper : platform::processes_with_exe(kAudioHelper))
        if (helper.argv.size() >= 2 && helper.argv[1].starts_with(data.string())) ++count;
    return count;
}

// Plays the file into a sink: "kv_mic" is the microphone, "kv_others" the system audio.
void play(const fs::path& file, const std::string& sink) {
    auto played = platform::run_captured({"/usr/bin/paplay", "-d", sink, file.string()}, 30s);
    ASSERT_TRUE(played && played->status.success()) << (played ? played->err : played.error());
}

class SoundMeeting : public testing::MeetingApp {
  protected:
    void SetUp() override {
        MeetingApp::SetUp();
        // The real helper, from the build folder.
        fs::remove(kit.audio_helper());
        kit.whisper_behaviour(nlohmann::json::object());
    }
    nlohmann::ordered_json status() {
        return nlohmann::ordered_json::parse(json::to_text(commands::recording_status(*state)));
    }
};

TEST_F(SoundMeeting, TwoVoicesAreRecordedTranscribedAndToldApart) {
    meetings::ScopedLiveTiming quick_live({std::chrono::milliseconds(3'000), 160'000});
    const std::vector<std::pair<std::string, std::string>> said = {
        {"kv_mic", "good morning everyone"},
        {"kv_others", "the budget is ready"},
        {"kv_mic", "let us ship it on friday"},
        {"kv_others", "thank you all for coming"}};
    for (size_t i = 0; i < said.size(); ++i)
        testing::speech_wav(dir / ("said-" + std::to_string(i) + ".wav"), said[i].second, 0.6, 1.2);

    auto id = commands::start_meeting(app, *state, std::string("Budget review"), false);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(
        eventually([&] { return status()["micOk"] == true && status()["systemOk"] == true; }, 10s))
        << status().dump();
    ASSERT_TRUE(eventually(
        [&] { return status()["micSeconds"] >= 1 && status()["systemSeconds"] >= 1; }, 10s));
    for (size_t i = 0; i < said.size(); ++i)
        play(dir / ("said-" + std::to_string(i) + ".wav"), said[i].first);
    ASSERT_TRUE(eventually([&] { return status()["liveText"] != ""; }, 30s)) << status().dump();
    const std::string live = status()["liveText"];
    EXPECT_TRUE(live.find("You: ") != std::string::npos ||
                live.find("Others: ") != std::string::npos)
        << live;
    EXPECT_TRUE(status()["lastSoundAt"].is_number());

    commands::stop_meeting(app, *state);
    ASSERT_TRUE(ends_as(*id, "done", 60s)) << meeting(*id).detail;
    EXPECT_EQ(meeting(*id).detail, "4 turns");
    const auto stored = snapshot_texts(meeting(*id).activity_id);
    ASSERT_EQ(stored.size(), 1u);
    std::string transcript = stored[0].substr(stored[0].find('|') + 1);
    // "[mm:ss] " before each line.
    std::vector<std::string> lines;
    for (size_t at = 0; at < transcript.size();) {
        size_t end = transcript.find('\n', at);
        if (end == std::string::npos) end = transcript.size();
        lines.push_back(transcript.substr(at + 8, end - at - 8));
        at = end + 1;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "You: good morning everyone", "Others: the budget is ready",
                         "You: let us ship it on friday", "Others: thank you all for coming"}))
        << transcript;
    // The folder goes right after the row says 'done'.
    EXPECT_TRUE(eventually(
        [&] {
            return !fs::exists(data_dir() / "recordings" / std::to_string(meeting(*id).started_at));
        },
        5s));
}

std::vector<nlohmann::ordered_json> answers_of(const testing::Machine& m,
                                               std::string_view command) {
    std::vector<nlohmann::ordered_json> out;
    for (auto& a : m.journal_of("answer"))
        if (a["cmd"] == command) out.push_back(a);
    return out;
}

TEST(SoundProgram, AProgramKilledMidMeetingLeavesNoHelperAndItsNextStartTranscribesTheMeeting) {
    testing::Machine m;
    // whisper-cli where the program looks for a built one, and its "model" under both names.
    testing::put_file(m.data() / "whisper" / "whisper-cli", "");
    fs::copy_file(fs::path(KV_BUILD_DIR) / "kv_whisper_standin",
                  m.data() / "whisper" / "whisper-cli", fs::copy_options::overwrite_existing);
    for (const char* name : {"ggml-small.bin", "ggml-large-v3-turbo-q5_0.bin"})
        testing::put_file(m.data() / "models" / name, testing::kMeetingGrammar);
    testing::speech_wav(m.dir / "said.wav", "we need more testers", 0.6, 1.2);
    const std::vector<std::string> args = {"--headless", "--host-journal", m.journal().string(),
                                           "--host-calls", m.calls().string()};

    auto program = m.launch(args);
    ASSERT_TRUE(eventually([&] { return m.running(); }, 15s)) << program->output();
    m.call("start_meeting", {{"title", "Killed"}});
    ASSERT_TRUE(eventually([&] { return !answers_of(m, "start_meeting").empty(); }, 10s))
        << m.log();
    ASSERT_EQ(answers_of(m, "start_meeting")[0]["ok"], true)
        << answers_of(m, "start_meeting")[0].dump();
    ASSERT_TRUE(eventually([&] { return helpers_recording_into(m.data()) == 1; }, 5s));
    // Recording: the microphone's frames are counted.
    ASSERT_TRUE(eventually(
        [&] {
            m.call("recording_status");
            std::this_thread::sleep_for(200ms);
            auto reports = answers_of(m, "recording_status");
            return !reports.empty() && reports.back()["value"]["micSeconds"] >= 1;
        },
        10s));
    play(m.dir / "said.wav", "kv_mic");
    std::this_thread::sleep_for(1500ms);  // the helper writes its sizes once a second

    program->signal(SIGKILL);
    ASSERT_TRUE(program->wait(5s));
    EXPECT_TRUE(eventually([&] { return helpers_recording_into(m.data()) == 0; }, 5s))
        << "the helper kept recording for a program that is gone";

    auto again = m.launch(args);
    ASSERT_TRUE(eventually(
        [&] {
            return m.log().find("was left unfinished, transcribing it now") != std::string::npos;
        },
        15s))
        << m.log();
    nlohmann::ordered_json listed;
    ASSERT_TRUE(eventually(
        [&] {
            m.call("list_meetings");
            std::this_thread::sleep_for(300ms);
            auto lists = answers_of(m, "list_meetings");
            if (lists.empty() || lists.back()["value"].empty()) return false;
            listed = lists.back()["value"][0];
            return listed["status"] == "failed" ||
                   (listed["status"] == "done" && listed["hasAudio"] == false);
        },
        60s))
        << m.log();
    EXPECT_EQ(listed["title"], "Killed");
    EXPECT_EQ(listed["status"], "done") << listed.dump();
    EXPECT_EQ(listed["detail"], "1 turns");
    again->signal(SIGTERM);
    EXPECT_EQ(again->wait(10s), 0);
}

}  // namespace
}  // namespace kv
