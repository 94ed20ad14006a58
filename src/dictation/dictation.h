// Dictation: one action starts it and the same action ends it. While it runs, the audio
// helper records the microphone alone into a folder of its own in the temporary folder, and
// the thread "dictation-live" shows the words in the notch and ends it by itself after
// silence or five minutes. At the end the recording is recognised once more where the live
// text does not cover it, the text goes into the focused program through the clipboard and
// Ctrl+V, and is kept as a voice note.
//
// The folder slot, the live text and the finishing flag are process-wide, each behind its own
// lock (the flag an atomic), held only for a short copy; none is held while the recorder
// stops, speech is recognised or the paste waits. `toggle` and `finish` run on their caller's
// thread, never the one that serves the windows (the paste needs it to serve the clipboard).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "state/fwd.h"

namespace kv::dictation {

inline constexpr std::string_view kFolderPrefix = "kovalune-dictation-";
inline constexpr std::string_view kMeetingRecords = "A meeting is being recorded; stop it first";
inline constexpr std::string_view kModelComing =
    "Dictation is not ready yet. The model it needs is coming down — the progress is next to "
    "Capture, and "
    "dictation works the moment it lands.";
// {} = why, in brief ("Could not resolve host").
inline constexpr std::string_view kModelNotDownloaded =
    "Dictation is not ready: its speech model could not be downloaded ({}). Check the internet "
    "connection; Kovalune tries again within 15 minutes, and dictation works once the model is "
    "there.";
// How long a dictation asked for without its model waits for the download it started to fail:
// without internet it fails at once, and "coming down" would then be untrue.
inline constexpr std::chrono::milliseconds kQuickFailureWait{3'000};
// {} = the helper's reason ("Connection refused").
inline constexpr std::string_view kNoSoundRecorded =
    "No sound could be recorded ({}). Check that a sound server (PulseAudio or PipeWire) runs "
    "and a microphone is there, then dictate again.";
inline constexpr int64_t kLongestMs = 300'000;
inline constexpr int64_t kSilenceMs = 4'500;
inline constexpr uint64_t kQuietEndBytes = 192'000;
inline constexpr uint64_t kUncoveredBytes = 16'000;

// What the live thread has recognised: the text and how many bytes of "mic.wav"'s sound it
// accounts for (or judged quiet).
struct Live {
    std::string text;
    uint64_t covered = 0;
};
void set_live(Live live);
[[nodiscard]] Live live();

// How the text goes in: the clipboard and Ctrl+V with their waits. Tests put their doubles in.
struct PasteTools {
    std::function<Status(std::string_view)> set_clipboard;
    std::function<std::optional<std::string>()> read_clipboard;
    std::function<Status()> press_paste;
    std::chrono::milliseconds before{80};
    std::chrono::milliseconds after{900};
};
// The program's own: the host's clipboard, the calling thread's clipboard reader, XTest.
[[nodiscard]] PasteTools system_paste_tools(state::App& app);
// Replaces the tools used by `finish` (none: the program's own again).
void set_paste_tools(std::optional<std::function<PasteTools(state::App&)>> tools);

// "listening", "finishing", or what `finish` answers.
[[nodiscard]] Result<std::string> toggle(state::App& app, state::AppState& state);
// The text, kept as a voice note and then put in (a failed paste is told on the notch),
// "empty" when nothing was heard, "not dictating", or the paste's error when not kept.
[[nodiscard]] Result<std::string> finish(state::App& app, state::AppState& state);
[[nodiscard]] bool is_active();
// Whether a dictation's folder is in the slot (it records, no finish has taken it).
[[nodiscard]] bool listening();
// The automatic end at `now`.
[[nodiscard]] bool should_finish(state::AppState& state, int64_t started_at, uint64_t quiet_bytes,
                                 int64_t now);
[[nodiscard]] bool should_finish(state::AppState& state, int64_t started_at, uint64_t quiet_bytes);
// The clipboard, 80 ms, Ctrl+V, 900 ms, and the earlier clipboard back when it still holds
// the dictated text (also when Ctrl+V could not be sent).
[[nodiscard]] Status paste_text(const PasteTools& tools, std::string_view text);
void emit_state(state::App& app, bool active);

// The temporary folder: $TMPDIR when set, else the system's.
[[nodiscard]] std::filesystem::path temporary_folder();
// Removes the dictation folders an earlier run left behind in `folder`: this user's
// directories only, no link followed, never the running dictation's.
void clear_stale(const std::filesystem::path& folder);
void clear_stale();

// Bodies of the short threads the live thread hands over to.
void finish_by_itself(state::App& app, state::AppState& state);
void microphone_refused(state::App& app, state::AppState& state);
void microphone_help(state::App& app);
// The helper could not record the microphone at all (no sound server): the dictation ends and
// the notch says that no sound could be recorded, with the helper's reason.
void microphone_failed(state::App& app, state::AppState& state);

// The loudest 20 ms window's RMS (samples scaled by 1/32,768) of 16-bit little-endian sound.
[[nodiscard]] float sound_level(std::span<const uint8_t> pcm);

// The live thread (dictation/live.cpp).
void spawn_live(state::App& app, state::AppState& state, const std::filesystem::path& folder,
                int64_t started_at);
// Whether a live thread still runs (it ends at its first tick after the finish).
[[nodiscard]] bool live_running();
// `so_far`, one space and the trimmed `more` (no overlap removed).
[[nodiscard]] std::string append_text(std::string_view so_far, std::string_view more);

// Installs toggle and is_active into the shell services (the tray, the shortcut, stop).
void install_dictation_services();

}  // namespace kv::dictation
