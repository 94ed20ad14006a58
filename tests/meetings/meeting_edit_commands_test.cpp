// The commands that rename, annotate, summarise and delete a meeting, through the dispatcher
// as the front end calls them, over a real encrypted store.
#include <gtest/gtest.h>

#include <fstream>

#include "bridge/command_caller.h"
#include "commands/meeting_commands.h"
#include "meetings/meeting_support.h"
#include "meetings/transcript.h"
#include "store/meetings.h"
#include "store/store.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class MeetingEditCommands : public ::testing::Test {
  protected:
    void SetUp() override { state = &caller.manage_state(); }
    std::pair<int64_t, int64_t> meeting(std::string audio_dir = "") {
        auto store = base::lock(state->store);
        auto made = store->insert_meeting("Weekly sync", 1'000, audio_dir).value();
        EXPECT_TRUE(store->add_written_snapshot(made.second,
                                                "[00:01] Others: Hello\n[00:05] You: Hi", 1'000));
        EXPECT_TRUE(store->set_meeting_speakers(made.first, {{"Others", ""}}));
        return made;
    }
    store::Meeting row(int64_t id) {
        return base::lock(state->store)->find_meeting(id).value().value();
    }
    void exec_null_audio(int64_t id) {
        ASSERT_TRUE(
            base::lock(state->store)
                ->db()
                .exec("UPDATE meetings SET audio_dir = NULL WHERE id = " + std::to_string(id)));
    }
    size_t told(std::string_view event) { return caller.emitted(event).size(); }

    testing::CommandCaller caller;
    state::AppState* state = nullptr;
};

TEST_F(MeetingEditCommands, RenamingTrimsAndRefusesBlankTitles) {
    auto [id, activity] = meeting();
    EXPECT_EQ(caller.call("rename_meeting", {{"id", id}, {"title", "   "}}),
              "error: A meeting needs a name");
    EXPECT_EQ(told("meetings-changed"), 0u);
    EXPECT_EQ(caller.call("rename_meeting", {{"id", id}, {"title", "  Board review  "}}),
              "ok: null");
    EXPECT_EQ(row(id).title, "Board review");
    EXPECT_EQ(told("meetings-changed"), 1u);
    EXPECT_EQ(caller.call("rename_meeting", {{"id", id + 100}, {"title", "x"}}).substr(0, 7),
              "error: ");
}

TEST_F(MeetingEditCommands, RenamingAVoiceChangesEveryLineInOneGo) {
    auto [id, activity] = meeting();
    struct Case {
        const char* label;
        const char* name;
        const char* answer;
    };
    const Case cases[] = {
        {"Others", "  ", "error: Enter a name"},
        {"Others", "Anna: Berg", "error: Enter a name"},
        {"Nobody", "Anna", "ok: 0"},
        {" Others ", " Anna Berg ", "ok: 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(caller.call("rename_speaker", {{"id", id}, {"label", c.label}, {"name", c.name}}),
                  c.answer)
            << c.name;
    EXPECT_EQ(base::lock(state->store)->snapshot_texts(activity, 1'000).value(),
              "[00:01] Anna Berg: Hello\n[00:05] You: Hi");
    EXPECT_EQ(row(id).speakers, (std::vector<store::Speaker>{{"Others", "Anna Berg"}}));
    EXPECT_EQ(told("meetings-changed"), 2u);
    EXPECT_EQ(told("memories-changed"), 2u);
    EXPECT_TRUE(state->engine_wake->load());
}

TEST_F(MeetingEditCommands, DeletingRemovesTheMeetingAndOnlyARecordingsFolder) {
    const fs::path recordings = caller.data_dir() / "recordings";
    testing::put_file(recordings / "1000" / "mic.wav", "RIFF");
    testing::TempDir elsewhere;
    testing::put_file(elsewhere / "mic.wav", "keep me");
    struct Case {
        fs::path folder;
        bool removed;
    };
    const Case cases[] = {
        {recordings / "1000", true},
        {elsewhere.path(), false},
        {recordings / ".." / "recordings" / "..", false},
        {recordings, false},
    };
    for (const Case& c : cases) {
        auto [id, activity] = meeting(c.folder.string());
        const bool existed = fs::exists(c.folder);
        EXPECT_EQ(caller.call("delete_meeting", {{"id", id}}), "ok: null");
        EXPECT_FALSE(base::lock(state->store)->find_meeting(id).value());
        EXPECT_EQ(base::lock(state->store)->snapshot_texts(activity, 1'000).value(), "");
        EXPECT_EQ(fs::exists(c.folder), existed && !c.removed) << c.folder;
    }
    EXPECT_TRUE(fs::exists(elsewhere / "mic.wav"));
    EXPECT_EQ(told("memories-changed"), 4u);
    EXPECT_EQ(caller.call("delete_meeting", {{"id", 999'999}}).substr(0, 7), "error: ");
}

TEST_F(MeetingEditCommands, AudioSummaryAndToolkitAnswers) {
    testing::put_file(caller.data_dir() / "recordings" / "2000" / "system.wav", "RIFF");
    auto [without_folder, a1] = meeting();
    auto [without_mic, a2] = meeting((caller.data_dir() / "recordings" / "2000").string());
    EXPECT_EQ(caller.call("open_meeting_audio", {{"id", without_mic}}),
              "error: The audio was not kept. Turn on Keep audio before the next meeting.");
    exec_null_audio(without_folder);
    EXPECT_EQ(caller.call("open_meeting_audio", {{"id", without_folder}}),
              "error: no recording for this meeting");

    EXPECT_EQ(caller.call("meeting_summary", {{"id", 424'242}}), "error: no such meeting");
    const std::string summary = caller.call("meeting_summary", {{"id", without_mic}});
    ASSERT_EQ(summary.substr(0, 4), "ok: ") << summary;
    const std::string text = Json::parse(summary.substr(4));
    EXPECT_EQ(text.substr(0, 15), "# Weekly sync\n\n");
    EXPECT_EQ(text.find("**Transcript**"), std::string::npos);
    const std::string with = Json::parse(
        caller.call("meeting_summary", {{"id", without_mic}, {"transcript", true}}).substr(4));
    EXPECT_NE(with.find("**Transcript**\n\n[00:01] Others: Hello"), std::string::npos);

    EXPECT_EQ(caller.call("speaker_toolkit"),
              R"(ok: {"ready":false,"detail":"Downloads about 60 MB the first time it is used"})");
    EXPECT_EQ(caller.call("speaker_toolkit", {{"fetch", true}}),
              "error: speaker separation is not available on Linux yet");
}

TEST_F(MeetingEditCommands, TheSpeakerToolkitIsLookedForInTheDataFolder) {
    const fs::path diarize = state->db_path.parent_path() / "diarize";
    const fs::path files[] = {meetings::diarize_tool(diarize),
                              diarize / "sherpa-onnx-pyannote-segmentation-3-0" / "model.onnx",
                              diarize / "nemo_en_titanet_small.onnx"};
    const std::string missing =
        R"(ok: {"ready":false,"detail":"Downloads about 60 MB the first time it is used"})";
    // Each file is needed: ready only once the last of the three is in place.
    for (const fs::path& file : files) {
        EXPECT_EQ(caller.call("speaker_toolkit"), missing) << "before " << file;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    EXPECT_EQ(caller.call("speaker_toolkit"), R"(ok: {"ready":true,"detail":"Ready"})");
    EXPECT_EQ(caller.call("speaker_toolkit", {{"fetch", true}}),
              R"(ok: {"ready":true,"detail":"Ready"})");
}

}  // namespace
}  // namespace kv
