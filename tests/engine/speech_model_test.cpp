// The speech model: which one a computer uses, what the readiness of recording says, and the
// background fetch with its back-off, resuming a partial file from the range server.
#include "engine/speech_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "engine/meeting_app.h"
#include "runtime/stand_ins.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(SpeechModel, TheLargeModelFromSixteenGibibytesOn) {
    EXPECT_EQ(speech_model_for(std::nullopt)->file, "ggml-small.bin");
    EXPECT_EQ(speech_model_for(17'179'869'183)->file, "ggml-small.bin");
    EXPECT_EQ(speech_model_for(17'179'869'184)->file, "ggml-large-v3-turbo-q5_0.bin");
    EXPECT_EQ(speech_model_for(17'179'869'184)->size, 574'041'195u);
    EXPECT_EQ(speech_model_for(std::nullopt)->url,
              "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin");
}

TEST(RecordingReadiness, NeedsTheHelperAndTheSpeechProgram) {
    struct Case {
        bool helper, whisper, model;
        Readiness readiness;
    };
    const std::vector<Case> cases = {
        {false, true, true, {false, std::string(kAudioHelperMissing)}},
        {false, false, false, {false, std::string(kAudioHelperMissing)}},
        {true, false, true, {false, std::string(kWhisperMissing)}},
        {true, true, true, {true, "ready"}},
        {true, true, false, {true, "The speech model (487 MB) downloads on first use"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readiness_of(c.helper, c.whisper, c.model, 487'601'967), c.readiness);
    EXPECT_EQ(kAudioHelperMissing,
              "Recording needs the Kovalune audio helper, which this installation does not "
              "include. Ask, files, "
              "memories and sync still work.");
    EXPECT_EQ(kWhisperMissing,
              "Recording needs the speech program whisper-cli, which is not installed. A recording "
              "can be kept and "
              "written up once it is.");
}

class SpeechFetch : public testing::MeetingApp {
  protected:
    void SetUp() override {
        MeetingApp::SetUp();
        fs::remove(speech_model_path(*state));
        model_ = std::string(200'000, 'm');
        for (size_t i = 0; i < model_.size(); i += 7) model_[i] = static_cast<char>('a' + i % 26);
        testing::put_file(served_ / "files" / "ggml-small.bin", model_);
        testing::put_file(served_ / "files" / "ggml-large.bin", model_);
        for (auto& spec : setup_.catalogue.speech) spec.size = model_.size();
        speech_fetch_started_at() = 0;
    }
    void serve(const testing::RangeServer& server) {
        setup_.catalogue.speech[0].url = server.url("ggml-small.bin");
        setup_.catalogue.speech[1].url = server.url("ggml-large.bin");
    }
    bool fetch_ends() {
        return testing::eventually([] { return !speech_fetch_running().load(); }, 20s);
    }
    std::string model_;
    testing::TempDir served_;
};

TEST_F(SpeechFetch, ResumesAPartialFileAndThenStartsAtOnceAgain) {
    testing::LogCapture log;
    testing::RangeServer server(served_ / "files");
    serve(server);
    const fs::path path = speech_model_path(*state);
    testing::put_file(fs::path(path.string() + ".part"), model_.substr(0, 50'000));
    fetch_speech_model_when_missing(state);
    ASSERT_TRUE(fetch_ends());
    EXPECT_EQ(testing::file_text(path), model_);
    EXPECT_EQ(server.ranges(), std::vector<std::string>{"bytes=50000-"});
    EXPECT_EQ(speech_fetch_started_at().load(), 0);
    EXPECT_EQ(log.matching("speech model: fetching ggml-").size(), 1u);
    EXPECT_EQ(log.matching("speech model: ready").size(), 1u);
    EXPECT_EQ(base::lock(state->engine_status)->speech_percent, std::nullopt);

    // With the file there, a fetch asked for now starts and ends at once.
    spawn_speech_model_fetch(state);
    ASSERT_TRUE(fetch_ends());
    EXPECT_EQ(log.matching("speech model: ready").size(), 2u);
    EXPECT_EQ(server.ranges().size(), 1u);
}

TEST_F(SpeechFetch, AFailedFetchIsNotTriedAgainForFifteenMinutes) {
    testing::LogCapture log;
    std::filesystem::create_directories(served_ / "empty");
    testing::RangeServer server(served_ / "empty");
    serve(server);
    const int64_t now = base::now_ms();
    spawn_speech_model_fetch(state, now);
    ASSERT_TRUE(fetch_ends());
    EXPECT_EQ(speech_fetch_started_at().load(), now);
    ASSERT_EQ(log.matching("speech model: ").size(), 2u)
        << log.messages().back();  // fetching, then the failure
    spawn_speech_model_fetch(state, now + 899'999);
    ASSERT_TRUE(fetch_ends());
    EXPECT_EQ(log.matching("speech model: fetching").size(), 1u);

    testing::RangeServer good(served_ / "files");
    serve(good);
    spawn_speech_model_fetch(state, now + 900'000);
    ASSERT_TRUE(fetch_ends());
    EXPECT_EQ(testing::file_text(speech_model_path(*state)), model_);
}

// A failed fetch ahead of the clock (it was set back since) holds the next try for fifteen minutes
// of the clock as it is now, not until the clock passes the failed one again.
TEST_F(SpeechFetch, AClockSetBackEndsTheBackOffAtOnce) {
    testing::LogCapture log;
    std::filesystem::create_directories(served_ / "empty");
    testing::RangeServer server(served_ / "empty");
    serve(server);
    const int64_t now = base::now_ms();
    struct Case {
        const char* what;
        int64_t at;
        size_t fetches;
    };
    const Case cases[] = {
        {"the first, which fails", now, 1},
        {"a minute back", now - 60'000, 2},
        {"a minute on from there", now, 2},
        {"two days back", now - 2 * 86'400'000, 3},
    };
    for (const Case& c : cases) {
        spawn_speech_model_fetch(state, c.at);
        ASSERT_TRUE(fetch_ends()) << c.what;
        EXPECT_EQ(log.matching("speech model: fetching").size(), c.fetches) << c.what;
    }
}

TEST_F(SpeechFetch, AFetchThatRunsIsNotStartedTwice) {
    speech_fetch_running() = true;
    spawn_speech_model_fetch(state, base::now_ms());
    EXPECT_EQ(speech_fetch_started_at().load(), 0);
    speech_fetch_running() = false;
}

TEST_F(SpeechFetch, NothingIsFetchedWithoutTheSpeechProgram) {
    without_whisper();
    fetch_speech_model_when_missing(state);
    EXPECT_FALSE(speech_fetch_running().load());
    EXPECT_EQ(speech_fetch_started_at().load(), 0);
}

TEST_F(SpeechFetch, TheWatcherRisesDuringASlowDownloadAndClearsWhenItEnds) {
    testing::RangeServer server(served_ / "files", {"--slow-from", "20000"});
    serve(server);
    std::vector<uint64_t> seen;
    fetch_speech_model_when_missing(state);
    ASSERT_TRUE(testing::eventually(
        [&] {
            if (auto percent = base::lock(state->engine_status)->speech_percent;
                percent && (seen.empty() || seen.back() != *percent))
                seen.push_back(*percent);
            return !speech_fetch_running().load();
        },
        60s));
    ASSERT_GE(seen.size(), 3u) << "too few figures seen";
    EXPECT_TRUE(std::ranges::is_sorted(seen));
    EXPECT_GT(seen.back(), seen.front());
    EXPECT_LE(seen.back(), 100u);
    EXPECT_TRUE(
        testing::eventually([&] { return !base::lock(state->engine_status)->speech_percent; }, 5s));
    EXPECT_EQ(testing::file_text(speech_model_path(*state)), model_);
}

TEST_F(SpeechFetch, TheWatcherPublishesUntilTheFlagFallsThenLetsGo) {
    auto progress = std::make_shared<runtime::DownloadProgress>();
    std::weak_ptr<const runtime::DownloadProgress> progress_held = progress;
    const long holders = state.use_count();
    speech_fetch_running() = true;
    std::thread([progress, shared = state] { watch_speech_download(progress, shared); }).detach();
    auto percent = [&] { return base::lock(state->engine_status)->speech_percent; };
    EXPECT_TRUE(testing::eventually([&] { return percent() == 0u; }, 5s));  // no total yet

    const struct {
        uint64_t done, total, percent;
    } figures[] = {
        {50, 200, 25}, {100, 200, 50}, {99, 100, 99}, {1'999'999, 2'000'000, 99}, {200, 200, 100}};
    for (const auto& figure : figures) {
        progress->bytes_total = figure.total;
        progress->bytes_done = figure.done;
        EXPECT_TRUE(testing::eventually([&] { return percent() == figure.percent; }, 5s))
            << figure.done;
    }

    // The fetch clears the figure when its download returns; a tick that read the flag just
    // before it fell writes one more, which the watcher's own last step clears.
    base::lock(state->engine_status)->speech_percent.reset();
    EXPECT_TRUE(testing::eventually([&] { return percent().has_value(); }, 5s));
    progress.reset();
    speech_fetch_running() = false;
    // Cleared, and the record and the state let go.
    EXPECT_TRUE(testing::eventually(
        [&] { return !percent() && progress_held.expired() && state.use_count() == holders; }, 5s));
}

}  // namespace
}  // namespace kv::engine
