// The processing of a stopped meeting over a real store with the stand-in whisper-cli: what
// is stored of its transcript, how it ends, and when its audio goes.
#include "engine/meeting_processing.h"

#include <gtest/gtest.h>

#include "engine/app_link.h"
#include "engine/meeting_app.h"
#include "meetings/meeting_support.h"
#include "runtime/stand_ins.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;
using testing::whisper_result;
using testing::write_silence_wav;

class Processing : public testing::MeetingApp {
  protected:
    void SetUp() override {
        MeetingApp::SetUp();
        auto [meeting_id, activity] =
            base::lock(state->store)->insert_meeting("Planning", kStart, folder().string()).value();
        id = meeting_id;
        activity_id = activity;
        ASSERT_TRUE(
            base::lock(state->store)->set_meeting_status(id, "transcribing", "", kStart + 60'000));
    }
    fs::path folder() const { return data_dir() / "recordings" / std::to_string(kStart); }
    // Both channels recorded: one second each unless told otherwise.
    void recorded(uint64_t mic_bytes = 32'000, uint64_t system_bytes = 32'000) {
        write_silence_wav(folder() / "mic.wav", mic_bytes);
        write_silence_wav(folder() / "system.wav", system_bytes);
    }
    void process() { process_meeting(AppLink(app), *state, folder(), id, kStart); }

    static constexpr int64_t kStart = 1'700'000'000'000;
    int64_t id = 0;
    int64_t activity_id = 0;
};

TEST_F(Processing, ASilentSystemChannelLeavesOnlyTheUser) {
    recorded(32'000, 15'000);
    kit.whisper_behaviour({{"result", whisper_result({{"only me", 0, 800}})}});
    process();
    EXPECT_EQ(meeting(id).status, "done");
    EXPECT_EQ(meeting(id).detail, "1 turns");
    EXPECT_EQ(snapshot_texts(activity_id),
              std::vector<std::string>{std::to_string(kStart) + "|[00:00] You: only me"});
    EXPECT_EQ(kit.whisper_runs().size(), 1u) << "the short system file is not handed over";
}

TEST_F(Processing, ALongTranscriptIsStoredInChunksAMinuteApart) {
    recorded(32'000, 0);
    std::vector<std::tuple<std::string, int64_t, int64_t>> lines;
    for (int i = 0; i < 70; ++i)
        lines.emplace_back(std::string(85, 'a' + i % 26), i * 10'000, i * 10'000 + 1'000);
    kit.whisper_behaviour({{"result", whisper_result(lines)}});
    process();
    ASSERT_EQ(meeting(id).status, "done");
    const auto stored = snapshot_texts(activity_id);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].substr(0, 14), std::to_string(kStart) + "|");
    EXPECT_EQ(stored[1].substr(0, 14), std::to_string(kStart + 60'000) + "|");
    EXPECT_EQ(stored[2].substr(0, 14), std::to_string(kStart + 120'000) + "|");
    // As written: the raw reading is the empty text of a written snapshot.
    EXPECT_EQ(base::lock(state->store)
                  ->db()
                  .query_int64("SELECT COUNT(*) FROM snapshots WHERE raw_text = ''")
                  .value(),
              3);
}

TEST_F(Processing, NothingHeardFailsTheMeetingAndTheAudioStillGoes) {
    recorded(10'000, 10'000);
    process();
    EXPECT_EQ(meeting(id).status, "failed");
    EXPECT_EQ(meeting(id).detail, "nothing was heard");
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(kit.whisper_runs().empty());
}

// A recording in which neither channel got any sound (no sound server: the helper could not
// record, and left no file or a header alone) is told as such, before the speech model's
// download (which fails here too, from an address that answers nothing) could hide the cause.
TEST_F(Processing, NoSoundOnEitherChannelIsToldAsSuchBeforeTheModel) {
    setup_.catalogue.speech = testing::unreachable_speech_models();
    fs::remove(speech_model_path(*state));
    for (const bool headers : {false, true}) {
        SCOPED_TRACE(headers ? "headers alone" : "no files");
        fs::create_directories(folder());
        if (headers) recorded(0, 0);
        process();
        EXPECT_EQ(meeting(id).status, "failed");
        EXPECT_EQ(meeting(id).detail, kNoSoundRecorded);
        EXPECT_TRUE(kit.whisper_runs().empty());
    }
}

// Sound was recorded, and the speech model's download fails: that is what the meeting says,
// briefly (not curl's words with the address), and the recording stays.
TEST_F(Processing, AFailedDownloadOfTheSpeechModelIsToldBriefly) {
    testing::LogCapture log;
    setup_.catalogue.speech = testing::unreachable_speech_models();
    fs::remove(speech_model_path(*state));
    recorded();
    process();
    EXPECT_EQ(meeting(id).status, "failed");
    const std::string detail = meeting(id).detail;
    EXPECT_TRUE(detail.starts_with("The speech model could not be downloaded (")) << detail;
    EXPECT_TRUE(
        detail.ends_with("), so the meeting was not written up; its recording is kept. "
                         "Check the internet connection."))
        << detail;
    EXPECT_EQ(detail.find("download failed"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("127.0.0.1:9/"), std::string::npos) << detail;
    EXPECT_TRUE(fs::exists(folder() / "mic.wav"));
    EXPECT_EQ(
        log.matching("meeting " + std::to_string(id) + ": speech model: download failed").size(),
        1u);
}

TEST_F(Processing, KeepAudioKeepsTheFolder) {
    base::lock(state->settings)->keepAudio = true;
    recorded();
    kit.whisper_behaviour({{"result", whisper_result({{"hello", 0, 800}})}});
    process();
    EXPECT_EQ(meeting(id).status, "done");
    EXPECT_TRUE(fs::exists(folder() / "mic.wav"));
    EXPECT_TRUE(meeting(id).has_audio);
}

TEST_F(Processing, AFailureKeepsTheAudioForTheNextStart) {
    testing::LogCapture log;
    recorded();
    kit.whisper_behaviour({{"exitCode", 2}});
    process();
    EXPECT_EQ(meeting(id).status, "failed");
    EXPECT_EQ(meeting(id).detail, "speech model failed (exit code: 2)");
    EXPECT_TRUE(fs::exists(folder() / "mic.wav"));
    EXPECT_EQ(log.matching("meeting " + std::to_string(id) + ": speech model failed (exit code: 2)")
                  .size(),
              1u);

    kit.whisper_behaviour({{"result", R"({"result":{}})"}});
    process();
    EXPECT_EQ(meeting(id).detail, "the speech model wrote no transcription for mic.wav");
    EXPECT_TRUE(fs::exists(folder() / "mic.wav"));

    without_whisper();
    process();
    EXPECT_EQ(meeting(id).detail, "speech engine missing");
}

TEST_F(Processing, SpeakerSeparationIsAskedForButNotAvailable) {
    testing::LogCapture log;
    base::lock(state->settings)->diarizeEnabled = true;
    recorded(32'000, 32'000);
    kit.whisper_behaviour({{"result", whisper_result({{"hello", 0, 800}})}});
    process();
    EXPECT_EQ(meeting(id).status, "done");
    EXPECT_EQ(log.matching("meeting " + std::to_string(id) +
                           ": speakers: speaker separation is not available on Linux yet")
                  .size(),
              1u);
    EXPECT_TRUE(meeting(id).speakers.empty());
    EXPECT_NE(snapshot_texts(activity_id)[0].find("Others: hello"), std::string::npos);

    // No system speech: nothing is said about it.
    testing::LogCapture quiet;
    recorded(32'000, 100);
    process();
    EXPECT_TRUE(quiet.matching("speakers:").empty());
}

TEST_F(Processing, AMissingSpeechModelIsDownloadedFirst) {
    testing::TempDir served;
    const std::string model(std::string(testing::kMeetingGrammar));
    testing::put_file(served / "files" / "ggml-small.bin", model);
    testing::put_file(served / "files" / "ggml-large.bin", model);
    testing::RangeServer server(served / "files");
    setup_.catalogue.speech[0].url = server.url("ggml-small.bin");
    setup_.catalogue.speech[1].url = server.url("ggml-large.bin");
    setup_.catalogue.speech[0].size = setup_.catalogue.speech[1].size = model.size();
    fs::remove(speech_model_path(*state));
    recorded();
    kit.whisper_behaviour({{"result", whisper_result({{"hello", 0, 800}})}});
    process();
    EXPECT_EQ(meeting(id).status, "done");
    EXPECT_EQ(testing::file_text(speech_model_path(*state)), model);
    EXPECT_FALSE(server.ranges().empty());
}

}  // namespace
}  // namespace kv::engine
