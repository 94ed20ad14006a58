// The live transcript's passes over the growing recordings, with the stand-in whisper-cli
// answering a fixed result, and the end of its thread.
#include "meetings/live_notes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "meetings/meeting_support.h"
#include "meetings/recorder.h"
#include "support/child.h"

namespace kv::meetings {
namespace {

using namespace std::chrono_literals;
using testing::CompanionFolder;
using testing::TempDir;
using testing::whisper_result;
using testing::write_silence_wav;

class LivePass : public ::testing::Test {
  protected:
    void SetUp() override {
        *base::lock(live_offsets()) = {0, 0};
        base::lock(live_segments())->clear();
    }
    LiveInput input() { return {dir.path(), kit.whisper(), dir / "model", "auto", status}; }
    std::array<uint64_t, 2> offsets() { return *base::lock(live_offsets()); }
    std::string live_text() { return base::lock(*status)->live_text; }

    CompanionFolder kit;
    TempDir dir;
    std::shared_ptr<base::Guarded<RecordingStatus>> status =
        std::make_shared<base::Guarded<RecordingStatus>>();
};

TEST_F(LivePass, WaitsForFifteenSecondsOfNewSound) {
    kit.whisper_behaviour({{"result", whisper_result({{"hello", 0, 500}})}});
    write_silence_wav(dir / "mic.wav", 476'800);  // 14.9 s
    live_pass(input());
    EXPECT_TRUE(kit.whisper_runs().empty());
    EXPECT_EQ(offsets(), (std::array<uint64_t, 2>{0, 0}));
    EXPECT_EQ(live_text(), "");
}

TEST_F(LivePass, HandsOverWholeSamplesAndShiftsToRecordingTime) {
    kit.whisper_behaviour({{"result", whisper_result({{"hello", 2'000, 3'000}})}});
    write_silence_wav(dir / "mic.wav", 960'000 + 480'001);
    *base::lock(live_offsets()) = {960'000, 0};
    live_pass(input());
    ASSERT_EQ(kit.whisper_runs().size(), 1u);
    EXPECT_EQ(kit.whisper_runs()[0][3], (dir / "live-0.wav").string());
    EXPECT_FALSE(std::filesystem::exists(dir / "live-0.wav"));
    EXPECT_EQ(offsets(), (std::array<uint64_t, 2>{1'440'000, 0}));
    EXPECT_EQ(*base::lock(live_segments()),
              (std::vector<Segment>{{"You", "hello", 32'000, 33'000}}));
    EXPECT_EQ(live_text(), "[00:32] You: hello");
}

TEST_F(LivePass, RendersBothChannelsInTimeOrderAndKeepsWhatWasHeardBefore) {
    write_silence_wav(dir / "mic.wav", 480'000);
    write_silence_wav(dir / "system.wav", 480'000);
    kit.whisper_behaviour({{"result", whisper_result({{"from the others", 1'000, 2'000}})}});
    live_pass(input());
    EXPECT_EQ(live_text(), "[00:01] You: from the others\n[00:01] Others: from the others");

    // 15 more seconds on the microphone; the system channel stays silent yet advances.
    write_silence_wav(dir / "mic.wav", 960'000);
    write_silence_wav(dir / "system.wav", 960'000);
    kit.whisper_behaviour({{"result", whisper_result({})}});
    live_pass(input());
    EXPECT_EQ(offsets(), (std::array<uint64_t, 2>{960'000, 960'000}));
    EXPECT_EQ(live_text(), "[00:01] You: from the others\n[00:01] Others: from the others");
}

TEST_F(LivePass, SoundThatFailedToTranscribeStaysOutForGood) {
    write_silence_wav(dir / "mic.wav", 480'000);
    base::lock(*status)->live_text = "earlier";
    kit.whisper_behaviour({{"exitCode", 1}});
    live_pass(input());
    EXPECT_EQ(offsets()[0], 480'000u);
    EXPECT_EQ(live_text(), "earlier");
    kit.whisper_behaviour({{"result", whisper_result({{"later", 0, 100}})}});
    live_pass(input());
    EXPECT_EQ(kit.whisper_runs().size(), 1u);  // nothing new to hand over
}

TEST_F(LivePass, TheThreadEndsOnceTheSlotHoldsAnotherRecording) {
    ScopedLiveTiming quick({std::chrono::milliseconds(50), 2});
    kit.whisper_behaviour({{"result", whisper_result({{"hello", 0, 500}})}});
    write_silence_wav(dir / "a" / "mic.wav", 20'000);
    ASSERT_TRUE(start_recorder(kit.audio_helper(), dir / "a", 1, 1'000, status, true));
    spawn_live_notes({dir / "a", kit.whisper(), dir / "model", "auto", status});
    ASSERT_TRUE(testing::eventually([&] { return kit.whisper_runs().size() == 1; }, 10s));
    (void)stop_recorder();
    ASSERT_TRUE(start_recorder(kit.audio_helper(), dir / "b", 2, 2'000, status, true));
    std::this_thread::sleep_for(200ms);
    write_silence_wav(dir / "a" / "mic.wav", 40'000);  // more sound in the old folder
    std::this_thread::sleep_for(500ms);
    (void)stop_recorder();
    EXPECT_EQ(kit.whisper_runs().size(), 1u);
}

}  // namespace
}  // namespace kv::meetings
