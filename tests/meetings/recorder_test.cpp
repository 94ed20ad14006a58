// The recorder slot with a real child process standing in for the audio helper
// (tools/kv_audio_standin.cpp): its command line, its reports reaching the status, the one
// recording at a time, and its end.
#include "meetings/recorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "meetings/helper_events.h"
#include "meetings/meeting_support.h"
#include "support/child.h"

namespace kv::meetings {
namespace {

using namespace std::chrono_literals;
using testing::CompanionFolder;
using testing::eventually;
using testing::TempDir;

class RecorderSlot : public ::testing::Test {
  protected:
    void TearDown() override { (void)stop_recorder(); }
    Status start(const std::filesystem::path& folder, int64_t meeting_id, bool mic_only = false) {
        return start_recorder(kit.audio_helper(), folder, meeting_id, 1'000, status, mic_only);
    }
    CompanionFolder kit;
    TempDir dir;
    std::shared_ptr<base::Guarded<RecordingStatus>> status =
        std::make_shared<base::Guarded<RecordingStatus>>();
};

TEST_F(RecorderSlot, StartsTheHelperOnItsFolderAndStopsIt) {
    kit.audio_behaviour(
        {{"say",
          {R"({"event":"mic","state":"recording","sampleRate":16000})",
           R"({"event":"tick","micFrames":32000,"systemFrames":31999,"micPeak":0.5})"}}});
    recorder_counters().mic_denied = true;
    base::lock(*status)->last_sound_at = 5;
    ASSERT_TRUE(start(dir / "rec" / "1000", 7));
    EXPECT_FALSE(recorder_counters().mic_denied.load());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "rec" / "1000"));
    ASSERT_TRUE(eventually([&] { return recorder_counters().mic_frames.load() == 32000; }, 5s));
    EXPECT_EQ(recorder_counters().system_frames.load(), 31999);
    EXPECT_TRUE(base::lock(*status)->mic_ok);
    EXPECT_GT(base::lock(*status)->last_sound_at.value_or(0), 5);
    EXPECT_EQ(current_recorder(), (RecorderInfo{dir / "rec" / "1000", 7, 1'000}));

    EXPECT_EQ(stop_recorder(), (RecorderInfo{dir / "rec" / "1000", 7, 1'000}));
    EXPECT_FALSE(recorder_running());
    EXPECT_EQ(stop_recorder(), std::nullopt);
    ASSERT_EQ(kit.audio_starts().size(), 1u);
    EXPECT_EQ(kit.audio_starts()[0], nlohmann::json({(dir / "rec" / "1000").string()}));
}

TEST_F(RecorderSlot, TheMicrophoneAloneIsAskedForWithNoSystem) {
    ASSERT_TRUE(start(dir / "voice", 0, true));
    ASSERT_TRUE(eventually([&] { return kit.audio_starts().size() == 1; }, 5s));
    EXPECT_EQ(kit.audio_starts()[0], nlohmann::json({(dir / "voice").string(), "--no-system"}));
}

TEST_F(RecorderSlot, AFullSlotIsRefused) {
    ASSERT_TRUE(start(dir / "a", 1));
    EXPECT_EQ(start(dir / "b", 2).error(), "Already recording");
    EXPECT_EQ(current_recorder()->meeting_id, 1);
    ASSERT_TRUE(eventually([&] { return !kit.audio_starts().empty(); }, 5s));
    std::this_thread::sleep_for(200ms);  // time for a second helper to show, were there one
    EXPECT_EQ(kit.audio_starts().size(), 1u);
}

TEST_F(RecorderSlot, StartsAtOnceUnderTheStartLockRunOneHelper) {
    std::vector<std::thread> starts;
    std::atomic<int> started{0};
    for (int i = 0; i < 6; ++i)
        starts.emplace_back([&, i] {
            auto held = base::lock(recording_start_lock());
            if (recorder_running()) return;
            if (start(dir / std::to_string(i), i + 1)) ++started;
        });
    for (auto& t : starts) t.join();
    EXPECT_EQ(started.load(), 1);
    ASSERT_TRUE(eventually([&] { return !kit.audio_starts().empty(); }, 5s));
    std::this_thread::sleep_for(200ms);  // time for a second helper to show, were there one
    EXPECT_EQ(kit.audio_starts().size(), 1u);
}

TEST_F(RecorderSlot, FailuresToStartSayWhy) {
    testing::put_file(dir / "file", "");
    auto not_a_folder = start(dir / "file" / "rec", 1);
    ASSERT_FALSE(not_a_folder);
    EXPECT_EQ(not_a_folder.error(), "Not a directory");
    EXPECT_EQ(start_recorder(dir / "no-helper", dir / "rec", 1, 0, status, false).error(),
              "could not start the recorder: No such file or directory");
    EXPECT_FALSE(recorder_running());
}

TEST_F(RecorderSlot, AHelperThatIgnoresTheStopIsKilled) {
    kit.audio_behaviour({{"ignoreStop", true}});
    ASSERT_TRUE(start(dir / "rec", 1));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(stop_recorder());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// The real helper, without a sound server to talk to: it says so and keeps reporting; and it
// ends by itself once nobody reads its reports.
TEST(AudioHelper, ReportsWhatTheSoundServerSaidAndEndsWithItsReader) {
    TempDir dir;
    testing::Child helper(
        {(std::filesystem::path(KV_BUILD_DIR) / "kovalune-audio").string(), (dir / "rec").string()},
        {{"PULSE_SERVER", "unix:" + (dir / "no-server").string()}}, dir.path());
    std::filesystem::create_directories(dir / "rec");
    ASSERT_TRUE(
        eventually([&] { return helper.output().find("\"tick\"") != std::string::npos; }, 10s))
        << helper.output();
    EXPECT_NE(helper.output().find(R"({"event":"mic","message":)"), std::string::npos)
        << helper.output();
    EXPECT_NE(helper.output().find(R"("state":"failed")"), std::string::npos) << helper.output();
    helper.signal(SIGTERM);
    EXPECT_EQ(helper.wait(5s), 0);
    EXPECT_NE(helper.output().find(R"({"event":"stopped")"), std::string::npos) << helper.output();

    // Its reports into a pipe whose reader is gone: the next tick cannot be written.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    platform::SpawnOptions options;
    options.argv = {(std::filesystem::path(KV_BUILD_DIR) / "kovalune-audio").string(),
                    (dir / "rec").string()};
    options.env = {{"PULSE_SERVER", "unix:" + (dir / "no-server").string()}};
    options.stdout_fd = out[1];
    auto orphan = platform::spawn(options);
    ::close(out[1]);
    ::close(out[0]);
    ASSERT_TRUE(orphan) << orphan.error();
    auto ended = orphan->wait_for(5s);
    ASSERT_TRUE(ended) << "the helper kept running without a reader";
    EXPECT_TRUE(ended->success());
}

}  // namespace
}  // namespace kv::meetings
