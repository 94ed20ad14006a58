// The memory engine's meeting steps in its passes: the silence stop, which needs no model and
// so also runs on passes that end at the courtesy gate or because no engine is ready, and the
// speech model's fetch in the idle chain.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "engine/meeting_app.h"
#include "engine/memory_engine.h"
#include "engine/recording.h"
#include "runtime/stand_ins.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;

class MeetingSteps : public testing::MeetingApp {
  protected:
    void SetUp() override {
        MeetingApp::SetUp();
        kit.audio_behaviour({{"micWav", 32'000}});
        kit.whisper_behaviour({{"result", testing::whisper_result({})}});
    }
    EngineSources sources(std::optional<uint64_t> idle_ms, EngineChoice choice) {
        EngineSources s;
        s.on_battery = [] { return false; };
        s.idle_ms = [idle_ms] { return idle_ms; };
        s.now_ms = [] { return base::now_ms(); };
        s.monotonic = [] { return std::chrono::steady_clock::now(); };
        s.sleep = [] {};
        s.choose_engine = [choice](state::AppState&, vault::Vault&) { return choice; };
        return s;
    }
    std::chrono::milliseconds pass(std::optional<uint64_t> idle_ms, EngineChoice choice) {
        MemoryEngine engine(sources(idle_ms, std::move(choice)));
        return engine.pass(EngineShared{*state, keyring, [](std::string_view) {}, {}, &app});
    }
    // A recording that has heard nothing for seven minutes.
    int64_t silent_recording() {
        auto id = start_recording(app, *state, "Quiet", false);
        EXPECT_TRUE(id) << id.error();
        base::lock(*state->recording)->started_at = base::now_ms() - 420'000;
        return id.value_or(0);
    }
    void pending_activity() {
        auto store = base::lock(state->store);
        auto id = store->insert_activity("Editor", std::nullopt, "notes", std::nullopt,
                                         base::now_ms() - 600'000, "work");
        ASSERT_TRUE(id);
        ASSERT_TRUE(store->add_written_snapshot(*id, "some words", base::now_ms() - 600'000));
    }
};

TEST_F(MeetingSteps, ASilentMeetingStopsWhileTheCourtesyGateHoldsTheEngineBack) {
    pending_activity();
    const int64_t id = silent_recording();
    EXPECT_EQ(pass(1'000, fail("no engine")), kCourtesyWait);
    EXPECT_FALSE(meetings::recorder_running());
    EXPECT_NE(meeting(id).status, "recording");
}

TEST_F(MeetingSteps, ASilentMeetingStopsWhenNoEngineIsReady) {
    pending_activity();
    const int64_t id = silent_recording();
    EXPECT_EQ(pass(600'000, fail("This needs the bundled model runtime")), kNotReadyWait);
    EXPECT_FALSE(meetings::recorder_running());
    EXPECT_NE(meeting(id).status, "recording");
}

TEST_F(MeetingSteps, TheIdleChainStopsASilentMeetingAndFetchesAMissingSpeechModel) {
    testing::TempDir served;
    testing::put_file(served / "files" / "s.bin", "small");
    testing::RangeServer server(served / "files");
    for (auto& spec : setup_.catalogue.speech) {
        spec.url = server.url("s.bin");
        spec.size = 5;
    }
    fs::remove(speech_model_path(*state));
    const int64_t id = silent_recording();
    (void)pass(600'000, fail("no engine"));
    EXPECT_FALSE(meetings::recorder_running());
    EXPECT_NE(meeting(id).status, "recording");
    EXPECT_TRUE(eventually(
        [&] { return !speech_fetch_running().load() && speech_model_present(*state); }, 10s));
    EXPECT_EQ(testing::file_text(speech_model_path(*state)), "small");
}

}  // namespace
}  // namespace kv::engine
