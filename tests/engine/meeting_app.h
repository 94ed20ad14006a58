// A running application for the meeting tests: the shell fixture's headless host and state
// over a real store, its resource folder holding the stand-ins of the audio helper and of
// whisper-cli (tests/meetings/meeting_support.h), and a speech model catalogue of small files,
// the model itself already in the data folder unless a test takes it away. The recorder slot
// is emptied and every meeting's processing waited for before the fixture goes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/model_catalogue.h"
#include "engine/recording.h"
#include "engine/speech_model.h"
#include "meetings/meeting_support.h"
#include "meetings/recorder.h"
#include "store/meetings.h"
#include "support/child.h"
#include "support/scoped_env.h"
#include "support/shell_fixture.h"

namespace kv::testing {

class MeetingApp : public ::testing::Test, public ShellFixture {
  protected:
    void SetUp() override {
        ASSERT_EQ(open_error, "");
        state->resource_dir = kit.resources();
        // The briefs off: passes at the real time of day must not meet their windows.
        base::lock(state->settings)->morningBriefAt.clear();
        base::lock(state->settings)->eveningBriefAt.clear();
        setup_.catalogue.speech = {{.file = "ggml-small.bin",
                                    .url = "http://127.0.0.1:9/ggml-small.bin",
                                    .label = "speech model",
                                    .size = 4'000'000,
                                    .ram = 0},
                                   {.file = "ggml-large-v3-turbo-q5_0.bin",
                                    .url = "http://127.0.0.1:9/ggml-large.bin",
                                    .label = "speech model",
                                    .size = 4'000'000,
                                    .ram = 16}};
        put_file(engine::speech_model_path(*state), kMeetingGrammar);
        engine::speech_fetch_started_at() = 0;
    }
    void TearDown() override {
        (void)meetings::stop_recorder();
        // A processing thread goes on after its row says 'done' (the write-up, the last
        // "meetings-changed"): the fixture's application, store and stand-ins must outlive it.
        EXPECT_TRUE(eventually([&] { return !processing() && engine::meetings_processing() == 0; },
                               std::chrono::seconds(30)));
    }

    // A meeting still 'recording' or 'transcribing' in the table.
    bool processing() {
        auto listed = base::lock(state->store)->list_meetings(1'000);
        if (!listed) return false;
        for (const auto& m : *listed)
            if (m.status == "transcribing") return true;
        return false;
    }
    store::Meeting meeting(int64_t id) {
        const auto listed = base::lock(state->store)->list_meetings(1'000).value();
        for (auto& m : listed)
            if (m.id == id) return m;
        ADD_FAILURE() << "no meeting " << id;
        return {};
    }
    bool ends_as(int64_t id, std::string_view status,
                 std::chrono::seconds within = std::chrono::seconds(20)) {
        return eventually([&] { return meeting(id).status == status; }, within);
    }
    std::vector<std::string> snapshot_texts(int64_t activity_id) {
        std::vector<std::string> out;
        auto db = base::lock(state->store);
        auto query = db->db().prepare(
            "SELECT captured_at || '|' || text FROM snapshots WHERE activity_id = ?1 "
            "ORDER BY captured_at, id");
        query->bind(1, activity_id);
        while (query->step().value_or(false)) out.push_back(query->text(0));
        return out;
    }
    std::vector<std::string> emitted(std::string_view event) {
        std::vector<std::string> out;
        for (const auto& e : emits())
            if (e["event"] == event) out.push_back(e["payload"].dump());
        return out;
    }
    std::filesystem::path data_dir() const { return dir.path(); }
    // No whisper-cli anywhere the program looks: not in the resource folder, not in a data
    // folder (the user's may hold a built one), not on PATH.
    void without_whisper() {
        std::filesystem::remove(kit.whisper());
        no_whisper_ = std::make_unique<ScopedEnv>("PATH", (dir / "no-programs").string());
        no_whisper_->set("XDG_DATA_HOME", (dir / "no-data").string());
    }

    CompanionFolder kit;
    std::unique_ptr<ScopedEnv> no_whisper_;
    engine::RuntimeSetup setup_ = engine::builtin_runtime_setup();
    engine::ScopedRuntimeSetup scoped_{setup_};
};

}  // namespace kv::testing
