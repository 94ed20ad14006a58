// The bodies of the capture and screen commands: pausing capture, the last screen context,
// source icons and snapshot pictures, the work/personal counts and re-scoping, the privacy
// lists, the desktop's permissions and recording the screen. `capture_now` is in
// commands/capture_now.h.
//
// Command tasks, any worker thread. Each lock is taken for one copy or one store call and let
// go before the next; `rescope_recent` copies the Settings before it takes the Store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "json/writer.h"
#include "state/fwd.h"

namespace kv::commands {

using base::kDayMs;
inline constexpr int64_t kMaxScopeDays = 3'650;
inline constexpr uint32_t kMinRecordingSecs = 3;
inline constexpr uint32_t kMaxRecordingSecs = 900;
inline constexpr std::string_view kWalksFolder = "walks";
inline constexpr std::string_view kRecorderRefused = "This computer would not record the screen.";
inline constexpr std::string_view kNoRecording = "The recording did not produce a file.";

void set_paused(state::AppState& state, bool paused);

// The last screen context as the front end sees it: {"appName", "windowTitle", "url",
// "chars"}, the text's length in scalar values instead of the text; none before the overlay
// was first shown.
struct ScreenContextInfo {
    std::string app_name;
    std::string window_title;
    std::optional<std::string> url;
    uint64_t chars = 0;
};
void write_json(json::Writer& w, const ScreenContextInfo& info);
[[nodiscard]] std::optional<ScreenContextInfo> screen_context(state::AppState& state);

// The host of an address as the icon lookup wants it: after "://" (up to a second "://"), up
// to the first "/", after the last "@", before the first ":", every leading "www." dropped;
// none without a url or when no "." is left.
[[nodiscard]] std::optional<std::string> icon_host(const std::optional<std::string>& url);
[[nodiscard]] std::optional<std::string> source_icon(state::AppState& state, std::string app,
                                                     std::optional<std::string> url);
[[nodiscard]] Result<std::string> snapshot_image(state::AppState& state, std::string path);

// `days` clamped to 1..3,650.
[[nodiscard]] int64_t clamp_scope_days(int64_t days);
// [work, not work] of the activities started from now − days up to and including now.
[[nodiscard]] Result<std::pair<int64_t, int64_t>> scope_counts(state::AppState& state,
                                                               int64_t days);
[[nodiscard]] Result<int64_t> rescope_recent(state::AppState& state, int64_t days);

// The built-in lists the privacy page shows, in this order: "alwaysSkipped", "messagingApps",
// "messagingSites", "emailApps", "emailSites", "suggestedWorkApps", "suggestedWorkUrls".
struct PrivacyLists {};
void write_json(json::Writer& w, const PrivacyLists& lists);
[[nodiscard]] PrivacyLists get_privacy_lists();

// Turns on the desktop's accessibility switch when it is off; true whatever the switch said.
[[nodiscard]] bool request_accessibility(state::AppState& state);
[[nodiscard]] bool request_screen_recording();
void reset_accessibility();

// `seconds` clamped to 3..900.
[[nodiscard]] uint32_t recording_length(uint32_t seconds);
// The recorder's arguments: ffmpeg grabbing the X display `display` for `seconds` into `file`.
[[nodiscard]] std::vector<std::string> recorder_arguments(std::string_view display,
                                                          uint32_t seconds,
                                                          const std::filesystem::path& file);
// Records the screen into "walks/{name}.mov" of the data folder; the file's path.
[[nodiscard]] Result<std::string> record_screen(state::AppState& state, uint32_t seconds,
                                                std::string name);

}  // namespace kv::commands
