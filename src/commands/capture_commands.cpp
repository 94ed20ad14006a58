#include "commands/capture_commands.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/clock.h"
#include "base/unicode.h"
#include "capture/accessibility_on.h"
#include "capture/activity_tracking.h"
#include "capture/source_icons.h"
#include "commands/file_names.h"
#include "json/kinds.h"
#include "platform/accessibility_switch.h"
#include "platform/child_process.h"
#include "privacy/never_capture.h"
#include "privacy/work_scope.h"
#include "shots/shots.h"
#include "state/app_state.h"
#include "state/pause.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;

// The recorder may start slowly and write its file out after the last frame.
constexpr int64_t kRecorderGraceMs = 30'000;

void member_list(json::Writer& w, std::string_view key, std::span<const std::string_view> list) {
    w.key(key);
    w.begin_array();
    for (std::string_view entry : list) w.string(entry);
    w.end_array();
}

}  // namespace

void set_paused(state::AppState& state, bool paused) {
    state::set_paused(state, paused);
}

void write_json(json::Writer& w, const ScreenContextInfo& info) {
    w.begin_object();
    json::member(w, "appName", info.app_name);
    json::member(w, "windowTitle", info.window_title);
    json::member(w, "url", info.url);
    json::member(w, "chars", info.chars);
    w.end_object();
}

std::optional<ScreenContextInfo> screen_context(state::AppState& state) {
    auto context = base::lock(state.screen_context);
    if (!*context) return std::nullopt;
    const state::ScreenContext& kept = **context;
    // The title and the address as the question sends them, through capture's own key: a
    // sign-in link's token is not handed to the page either.
    capture::Observation seen;
    seen.app_name = kept.app_name;
    seen.window_title = kept.window_title;
    seen.url = kept.url;
    capture::ActivityKey key = capture::copy_activity_key(seen);
    return ScreenContextInfo{kept.app_name, std::move(key.title), std::move(key.url),
                             base::char_count(kept.text)};
}

std::optional<std::string> icon_host(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    std::string_view rest = *url;
    if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
        rest = rest.substr(0, rest.find("://"));
    }
    rest = rest.substr(0, rest.find('/'));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    rest = rest.substr(0, rest.find(':'));
    while (rest.starts_with("www.")) rest.remove_prefix(4);
    if (rest.find('.') == std::string_view::npos) return std::nullopt;
    return std::string(rest);
}

std::optional<std::string> source_icon(state::AppState& state, std::string app,
                                       std::optional<std::string> url) {
    const fs::path data_dir = state.db_path.parent_path();
    if (data_dir.empty()) return std::nullopt;
    const std::optional<std::string> host = icon_host(url);
    return capture::find_source_icon(
        app, host ? std::optional<std::string_view>(*host) : std::nullopt, data_dir);
}

Result<std::string> snapshot_image(state::AppState& state, std::string path) {
    return shots::picture_base64(state.db_path.parent_path(), path);
}

int64_t clamp_scope_days(int64_t days) {
    return std::clamp<int64_t>(days, 1, kMaxScopeDays);
}

Result<std::pair<int64_t, int64_t>> scope_counts(state::AppState& state, int64_t days) {
    const int64_t now = base::now_ms();
    return base::lock(state.store)->scope_counts(now - clamp_scope_days(days) * kDayMs, now + 1);
}

Result<int64_t> rescope_recent(state::AppState& state, int64_t days) {
    const store::Settings settings = *base::lock(state.settings);
    const int64_t since = base::now_ms() - clamp_scope_days(days) * kDayMs;
    return base::lock(state.store)->rescope_activities(since, privacy::scope_rule(settings));
}

void write_json(json::Writer& w, const PrivacyLists&) {
    w.begin_object();
    member_list(w, "alwaysSkipped", privacy::kNeverCaptureApps);
    member_list(w, "messagingApps", privacy::kMessagingApps);
    member_list(w, "messagingSites", privacy::kMessagingSites);
    member_list(w, "emailApps", privacy::kMailApps);
    member_list(w, "emailSites", privacy::kMailSites);
    member_list(w, "suggestedWorkApps", privacy::kDefaultWorkApps);
    member_list(w, "suggestedWorkUrls", privacy::kDefaultWorkSites);
    w.end_object();
}

PrivacyLists get_privacy_lists() {
    return {};
}

bool request_accessibility(state::AppState& state) {
    (void)capture::turn_on_accessibility(platform::system_accessibility_switch(),
                                         state.capture_status);
    return true;
}

bool request_screen_recording() {
    return shots::request_permission();
}

void reset_accessibility() {}

uint32_t recording_length(uint32_t seconds) {
    return std::clamp(seconds, kMinRecordingSecs, kMaxRecordingSecs);
}

std::vector<std::string> recorder_arguments(std::string_view display, uint32_t seconds,
                                            const fs::path& file) {
    return {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "x11grab", "-framerate", "10",
            "-i", std::string(display), "-t", std::to_string(seconds),
            // x264 wants even sides; a screen of odd width loses its last column.
            "-vf", "crop=trunc(iw/2)*2:trunc(ih/2)*2", "-c:v", "libx264", "-preset", "ultrafast",
            "-pix_fmt", "yuv420p", file.string()};
}

Result<std::string> record_screen(state::AppState& state, uint32_t seconds, std::string name) {
    const uint32_t length = recording_length(seconds);
    const fs::path walks = state.db_path.parent_path() / kWalksFolder;
    std::error_code ec;
    fs::create_directories(walks, ec);
    if (ec) return fail(ec.message());
    // The cleaned name keeps letters, digits and spaces only: no "/", no "..".
    const fs::path file = walks / recording_file_name(name);
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return fail("could not start the recorder: there is no X display (DISPLAY is not set)");
    auto ran =
        platform::run_child(recorder_arguments(display, length, file),
                            std::chrono::milliseconds(int64_t{length} * 1'000 + kRecorderGraceMs));
    if (!ran) {
        if (ran.error().kind() == ErrorKind::not_started)
            return fail("could not start the recorder: " + ran.error());
        return fail(std::string(kRecorderRefused));
    }
    if (ran->status != 0) return fail(std::string(kRecorderRefused));
    if (!fs::is_regular_file(file, ec)) return fail(std::string(kNoRecording));
    return file.string();
}

}  // namespace kv::commands
