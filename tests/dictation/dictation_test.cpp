// Dictation: the pieces of its reckoning (the automatic end, the live window's cuts, the
// joining of texts, the level of sound), the paste with the clipboard's return, the clean-up of
// folders left behind, and whole dictations through the dispatcher with the stand-in audio
// helper and whisper-cli, a recording clipboard and key sender.
#include "dictation/dictation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bridge/command_caller.h"
#include "dictation/live_window.h"
#include "engine/engine_state.h"
#include "engine/model_catalogue.h"
#include "engine/recording.h"
#include "engine/speech_model.h"
#include "meetings/meeting_support.h"
#include "meetings/recorder.h"
#include "platform/paste_keys.h"
#include "state/shell_services.h"
#include "store/meetings.h"
#include "store/store.h"
#include "support/child.h"
#include "support/scoped_env.h"

namespace kv::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

TEST(AppendText, JoinsWithOneSpace) {
    struct Case {
        const char* so_far;
        const char* more;
        const char* joined;
    };
    const Case cases[] = {
        {"", "  hello ", "hello"},   {"hello  ", " world ", "hello world"},
        {"hello ", "   ", "hello "}, {"", "", ""},
        {"a", "a", "a a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(append_text(c.so_far, c.more), c.joined) << c.so_far << "|" << c.more;
}

TEST(ShouldFinish, FiveMinutesSilenceOrQuietOnceSomethingWasSaid) {
    testing::EngineState s;
    const int64_t start = 1'000'000;
    set_live({});
    auto recording = [&](std::optional<int64_t> last_sound) {
        base::lock(*s.state().recording)->last_sound_at = last_sound;
    };
    recording(start + 1'000);
    EXPECT_FALSE(should_finish(s.state(), start, 0, start + 299'999));
    EXPECT_TRUE(should_finish(s.state(), start, 0, start + 300'000));
    // Nothing recognised yet: never by silence or quiet.
    EXPECT_FALSE(should_finish(s.state(), start, kQuietEndBytes, start + 100'000));
    set_live({"hello", 0});
    EXPECT_FALSE(should_finish(s.state(), start, 0, start + 1'000 + 4'499));
    EXPECT_TRUE(should_finish(s.state(), start, 0, start + 1'000 + 4'500));
    recording(start - 1);  // a sound before this dictation does not count
    EXPECT_FALSE(should_finish(s.state(), start, 0, start + 100'000));
    EXPECT_FALSE(should_finish(s.state(), start, kQuietEndBytes - 1, start + 100'000));
    EXPECT_TRUE(should_finish(s.state(), start, kQuietEndBytes, start + 100'000));
    set_live({});
}

meetings::Segment segment(const char* text, int64_t from, int64_t to) {
    return {"", text, from, to};
}

TEST(LiveWindow, QuietSoundAndTheFirstLowPiece) {
    LiveWindow w;
    EXPECT_FALSE(w.take_level(0.004f, 100));  // the first piece: peak equals level, it is sound
    EXPECT_TRUE(w.take_level(0.001f, 200));
    EXPECT_FALSE(w.take_level(0.5f, 300));
    EXPECT_TRUE(w.take_level(0.09f, 400));  // under a fifth of the peak
    EXPECT_EQ(w.quiet, 600u);
    LiveWindow silent;
    EXPECT_TRUE(silent.take_level(0.0f, 10));
}

TEST(LiveWindow, CutsAtAPauseFourSecondsBackOrForcesTheWholeWindow) {
    // 20 s or less: shown, nothing committed.
    LiveWindow w;
    LivePass pass = w.take_pass({segment("one", 0, 1'000), segment("two", 1'000, 2'000)}, 640'000);
    EXPECT_EQ(pass.shown, "one two");
    EXPECT_EQ(w.committed, 0u);
    // 30 s: segments ending by 26 s are committed, up to the first that ends later.
    pass = w.take_pass({segment("one", 0, 20'000), segment("two", 20'000, 26'000),
                        segment("three", 26'000, 29'000), segment("four", 29'000, 25'000)},
                       960'000);
    EXPECT_EQ(pass.shown, "one two three four");
    EXPECT_EQ(w.committed_text, "one two");
    EXPECT_EQ(w.committed, 26'000u * 32);
    // The next window starts there; the text shown keeps what is committed.
    EXPECT_EQ(w.take_pass({segment("five", 0, 500)}, 26'000 * 32 + 32'000).shown, "one two five");

    // 30 s whose segments all end in the last four seconds: nothing committed.
    LiveWindow late;
    (void)late.take_pass({segment("a", 0, 27'000)}, 960'000);
    EXPECT_EQ(late.committed, 0u);
    EXPECT_TRUE(late.committed_text.empty());
    // Over 40 s without such a segment: the whole window, and the next starts at its end.
    pass = late.take_pass({segment("long talk", 0, 40'500)}, 1'300'000);
    EXPECT_TRUE(pass.forced);
    EXPECT_EQ(late.committed_text, "long talk");
    EXPECT_EQ(late.committed, 1'300'000u);
}

TEST(SoundLevel, TheLoudestTwentyMilliseconds) {
    std::vector<uint8_t> pcm(1'280 + 3, 0);
    // The second window all at half scale (16,384).
    for (size_t i = 640; i < 1'280; i += 2) {
        pcm[i] = 0x00;
        pcm[i + 1] = 0x40;
    }
    EXPECT_FLOAT_EQ(sound_level(pcm), 0.5f);
    EXPECT_FLOAT_EQ(sound_level(std::span<const uint8_t>(pcm).first(640)), 0.0f);
    EXPECT_FLOAT_EQ(sound_level({}), 0.0f);
}

TEST(PasteText, PutsTheEarlierClipboardBackUnlessItChanged) {
    struct Case {
        std::optional<std::string> earlier;
        std::optional<std::string> after;  // what the clipboard holds after the paste; none: as set
        std::vector<std::string> sets;
        const char* keys_fail = "";  // the key sender's error, when it fails
    };
    const Case cases[] = {
        {"earlier", std::nullopt, {"dictated", "earlier"}},
        {"earlier", "copied meanwhile", {"dictated"}},
        {std::nullopt, std::nullopt, {"dictated"}},
        // The keys could not be sent: the error is answered, the clipboard still comes back.
        {"earlier", std::nullopt, {"dictated", "earlier"}, "no XTest"},
        {std::nullopt, std::nullopt, {"dictated"}, "no XTest"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> sets;
        int reads = 0;
        platform::RecordingPasteKeys keys;
        keys.failure = c.keys_fail;
        PasteTools tools;
        tools.before = tools.after = 0ms;
        tools.set_clipboard = [&](std::string_view text) {
            sets.emplace_back(text);
            return ok();
        };
        tools.read_clipboard = [&]() -> std::optional<std::string> {
            if (reads++ == 0) return c.earlier;
            return c.after ? c.after : std::optional<std::string>(sets.back());
        };
        tools.press_paste = [&] { return keys.press_paste(); };
        const Status pasted = paste_text(tools, "dictated");
        if (*c.keys_fail) {
            ASSERT_FALSE(pasted);
            EXPECT_EQ(pasted.error(), c.keys_fail);
        } else {
            ASSERT_TRUE(pasted) << pasted.error();
        }
        EXPECT_EQ(sets, c.sets);
        EXPECT_EQ(keys.presses.size(), 1u);
    }
    PasteTools refused;
    refused.read_clipboard = [] { return std::nullopt; };
    refused.set_clipboard = [](std::string_view) {
        return fail("Could not place the specified text to the clipboard");
    };
    refused.press_paste = [] { return ok(); };
    EXPECT_EQ(paste_text(refused, "x").error(),
              "Could not place the specified text to the clipboard");
}

TEST(ClearStale, RemovesOnlyThisUsersDictationFolders) {
    testing::TempDir tmp;
    fs::create_directories(tmp / "kovalune-dictation-1" / "inside");
    testing::put_file(tmp / "kovalune-dictation-2", "a file");
    fs::create_directories(tmp / "target");
    testing::put_file(tmp / "target" / "keep.txt", "keep");
    fs::create_directory_symlink(tmp / "target", tmp / "kovalune-dictation-3");
    fs::create_directories(tmp / "other-folder");
    clear_stale(tmp.path());
    EXPECT_FALSE(fs::exists(tmp / "kovalune-dictation-1"));
    EXPECT_TRUE(fs::exists(tmp / "kovalune-dictation-2"));
    EXPECT_TRUE(fs::is_symlink(tmp / "kovalune-dictation-3"));
    EXPECT_TRUE(fs::exists(tmp / "target" / "keep.txt"));
    EXPECT_TRUE(fs::exists(tmp / "other-folder"));
}

// TMPDIR pointed at a folder of the test's own.
class TmpDirEnv {
  public:
    [[nodiscard]] const fs::path& path() const { return dir_.path(); }

  private:
    testing::TempDir dir_;
    testing::ScopedEnv env_{"TMPDIR", dir_.path().string()};
};

// Whole dictations through the dispatcher.
class DictationCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        install_dictation_services();
        state = &caller.manage_state();
        state->resource_dir = kit.resources();
        setup.catalogue.speech = testing::unreachable_speech_models();
        testing::put_file(engine::speech_model_path(*state), testing::kMeetingGrammar);
        kit.audio_behaviour(
            {{"micWav", 64'000}, {"say", {R"({"event":"mic","state":"recording"})"}}});
        set_paste_tools([this](state::App&) {
            PasteTools tools;
            tools.before = tools.after = 0ms;
            tools.set_clipboard = [this](std::string_view text) {
                clipboard = std::string(text);
                return ok();
            };
            tools.read_clipboard = [this] { return std::optional<std::string>(clipboard); };
            tools.press_paste = [this] { return keys.press_paste(); };
            return tools;
        });
    }
    void TearDown() override {
        set_paste_tools(std::nullopt);
        (void)meetings::stop_recorder();
        // The live thread ends at its next tick once no dictation runs.
        EXPECT_TRUE(eventually([] { return !live_running(); }, 5s));
        // A meeting stopped by a test is processed on a thread that outlasts its row's 'done'.
        EXPECT_TRUE(eventually([] { return engine::meetings_processing() == 0; }, 20s));
        state::set_shell_services({});
    }
    std::vector<std::string> notes() {
        std::vector<std::string> out;
        auto rows = base::lock(state->store)
                        ->db()
                        .prepare(
                            "SELECT s.text FROM snapshots s JOIN activities a ON a.id = "
                            "s.activity_id WHERE a.app_name = 'Voice note'");
        while (rows && rows->step().value_or(false)) out.push_back(rows->text(0));
        return out;
    }
    // Until the stand-in has written its recording.
    void wait_for_sound() {
        ASSERT_TRUE(eventually(
            [&] {
                for (auto& entry : fs::directory_iterator(tmp.path())) {
                    std::error_code ec;
                    if (entry.path().filename().string().starts_with(kFolderPrefix) &&
                        fs::file_size(entry.path() / "mic.wav", ec) >= 64'000 && !ec)
                        return true;
                }
                return false;
            },
            5s));
    }
    std::vector<std::string> notch_titles() {
        std::vector<std::string> out;
        for (auto& p : caller.emitted("notch-update")) out.push_back(p["title"]);
        return out;
    }

    TmpDirEnv tmp;
    testing::CompanionFolder kit;
    engine::RuntimeSetup setup = engine::builtin_runtime_setup();
    engine::ScopedRuntimeSetup scoped{setup};
    testing::CommandCaller caller;
    state::AppState* state = nullptr;
    std::string clipboard = "earlier";
    platform::RecordingPasteKeys keys;
};

TEST_F(DictationCommands, TheWordsGoInTheClipboardComesBackAndAVoiceNoteIsKept) {
    kit.whisper_behaviour(
        {{"result", testing::whisper_result({{"let us ship it on friday", 0, 1'500}})}});
    EXPECT_EQ(caller.call("dictation_toggle"), R"(ok: "listening")");
    wait_for_sound();
    EXPECT_TRUE(is_active());
    EXPECT_EQ(caller.call("start_meeting"), "error: Already recording");
    EXPECT_EQ(caller.call("dictation_toggle"), R"(ok: "let us ship it on friday")");
    EXPECT_FALSE(is_active());
    EXPECT_EQ(keys.presses.size(), 1u);
    EXPECT_EQ(clipboard, "earlier");
    EXPECT_EQ(notes(), std::vector<std::string>{"let us ship it on friday"});
    EXPECT_EQ(caller.emitted("dictation-state").size(), 2u);
    EXPECT_EQ(caller.emitted("dictation-done").at(0)["text"], "let us ship it on friday");
    EXPECT_EQ(notch_titles(),
              (std::vector<std::string>{"Listening", "Put in, and kept in Kovalune"}));
    // The folder went with the finish.
    for (auto& entry : fs::directory_iterator(tmp.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(kFolderPrefix)) << entry.path();
}

TEST_F(DictationCommands, AFailedPasteKeepsTheNoteRestoresTheClipboardAndSaysSo) {
    kit.whisper_behaviour(
        {{"result", testing::whisper_result({{"good morning everyone", 0, 1'500}})}});
    keys.failure = "the display cannot take typed keys (no XTest)";
    EXPECT_EQ(caller.call("dictation_toggle"), R"(ok: "listening")");
    wait_for_sound();
    EXPECT_EQ(caller.call("dictation_toggle"), R"(ok: "good morning everyone")");
    EXPECT_EQ(notes(), std::vector<std::string>{"good morning everyone"});
    EXPECT_EQ(clipboard, "earlier");
    EXPECT_TRUE(caller.emitted("dictation-done").empty()) << "nothing was put in";
    EXPECT_FALSE(is_active());
    EXPECT_EQ(notch_titles(),
              (std::vector<std::string>{"Listening", "Kept in Kovalune, not put in"}));
    const auto told = caller.emitted("notch-update").back();
    EXPECT_EQ(told["lines"].dump(),
              R"(["good morning everyone",)"
              R"x("The words could not be typed: the display cannot take typed keys (no XTest)",)x"
              R"("Saved as a voice note, whether or not your cursor took it."])");
}

TEST_F(DictationCommands, NothingHeardPastesNothing) {
    kit.whisper_behaviour({{"result", testing::whisper_result({})}});
    EXPECT_EQ(caller.call("dictation_toggle"), R"(ok: "listening")");
    EXPECT_EQ(caller.call("dictation_toggle"), R"(ok: "empty")");
    EXPECT_TRUE(keys.presses.empty());
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(notch_titles(), (std::vector<std::string>{"Listening", "Nothing was heard"}));
}

// Without a sound server the helper cannot record the microphone at all: the dictation ends by
// itself and says that no sound could be recorded, with the helper's reason, instead of
// listening on to a silence and "Nothing was heard".
TEST_F(DictationCommands, WithoutASoundServerItSaysNoSoundCouldBeRecorded) {
    kit.audio_behaviour(
        {{"say", {R"({"event":"mic","state":"failed","message":"Connection refused"})"}}});
    EXPECT_EQ(caller.call("dictation_toggle"), R"(ok: "listening")");
    // The hand-over's last step is its notch: once that is out, nothing of it runs on.
    ASSERT_TRUE(
        eventually([&] { return notch_titles().back() == "Kovalune cannot hear you"; }, 10s));
    EXPECT_FALSE(is_active());
    const auto told = caller.emitted("notch-update").back();
    EXPECT_EQ(told["title"], "Kovalune cannot hear you");
    EXPECT_EQ(
        told["lines"].dump(),
        nlohmann::json::array({fmt::format(fmt::runtime(kNoSoundRecorded), "Connection refused")})
            .dump());
}

TEST_F(DictationCommands, RefusedDuringAMeetingOrWithoutTheModel) {
    kit.whisper_behaviour({{"result", testing::whisper_result({})}});
    ASSERT_EQ(caller.call("start_meeting").substr(0, 4), "ok: ");
    EXPECT_EQ(caller.call("dictation_toggle"), "error: A meeting is being recorded; stop it first");
    caller.call("stop_meeting");
    ASSERT_TRUE(eventually([&] { return !meetings::recorder_running(); }, 5s));
    // The stopped meeting's processing ends before the test does.
    ASSERT_TRUE(eventually(
        [&] {
            return base::lock(state->store)->list_meetings(1).value().at(0).status !=
                   "transcribing";
        },
        20s));
    fs::remove(engine::speech_model_path(*state));
    // The download it starts (from an address that answers nothing) fails at once: that is what
    // it says, with why, not that the model is coming down; asked again within the back-off,
    // the same.
    engine::speech_fetch_started_at().store(0);
    const std::string first = caller.call("dictation_toggle");
    ASSERT_TRUE(engine::speech_fetch_failure().has_value()) << first;
    EXPECT_EQ(first, "error: " + fmt::format(fmt::runtime(kModelNotDownloaded),
                                             *engine::speech_fetch_failure()));
    EXPECT_NE(first.find("could not be downloaded (Failed to connect to 127.0.0.1 port 9"),
              std::string::npos)
        << first;
    EXPECT_EQ(caller.call("dictation_toggle"), first);
    EXPECT_FALSE(is_active());
    EXPECT_TRUE(eventually([] { return !engine::speech_fetch_running().load(); }, 20s));
}

// A download's error told briefly: the cause without the address.
TEST(DownloadFailure, IsToldBriefly) {
    struct Case {
        const char* error;
        const char* brief;
    };
    for (const Case& c :
         {Case{"download failed: Could not resolve host: huggingface.co", "Could not resolve host"},
          Case{"download failed: https://example.org/m.bin: status code 404",
               "the server answered status code 404"},
          Case{"No space left on device", "No space left on device"}})
        EXPECT_EQ(engine::brief_download_failure(c.error), c.brief) << c.error;
}

TEST_F(DictationCommands, TheFolderIsPrivateToTheUser) {
    kit.whisper_behaviour({{"result", testing::whisper_result({})}});
    EXPECT_EQ(caller.call("dictation_toggle"), R"(ok: "listening")");
    bool seen = false;
    for (auto& entry : fs::directory_iterator(tmp.path())) {
        if (!entry.path().filename().string().starts_with(kFolderPrefix)) continue;
        struct stat info {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        seen = true;
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(caller.call("dictation_toggle"), R"(ok: "empty")");
}

}  // namespace
}  // namespace kv::dictation
