#include "engine/meeting_screen.h"

#include <algorithm>
#include <array>

#include "base/lock.h"
#include "base/schedule.h"
#include "base/text_lines.h"
#include "base/unicode.h"
#include "capture/window_reading.h"
#include "state/app_state.h"
#include "state/shell_services.h"
#include "store/chrome_lines.h"

namespace kv::engine {
namespace {

struct MeetingScreen {
    std::vector<std::string> lines;
    int64_t last_reading = 0;
};

base::Guarded<MeetingScreen>& meeting_screen() {
    static base::Guarded<MeetingScreen> screen;
    return screen;
}

constexpr std::array<std::string_view, 9> kMeetingApps = {
    "zoom", "webex", "teams", "slack", "around", "whereby", "zoom.us", "facetime", "google meet"};
constexpr std::string_view kTeamsApp = "microsoft teams";
constexpr std::array<std::string_view, 7> kMeetingSites = {
    "meet.google.com", "zoom.us",   "teams.microsoft.com", "teams.live.com",
    "whereby.com",     "webex.com", "app.slack.com/huddle"};
constexpr std::array<std::string_view, 20> kInterfaceWords = {
    "You",    "Now",    "Chat",    "Mute",     "More",      "Host",        "Join",
    "Hand",   "Leave",  "Share",   "Guest",    "Raise",     "Unmute",      "Screen",
    "Camera", "Record", "Meeting", "Everyone", "Recording", "Participants"};
constexpr std::string_view kNameForbidden = "#()/:@[]";
constexpr std::array<std::string_view, 3> kRoleMarks = {" (You)", " (Host)", " (Guest)"};

bool is_upper(char32_t c) {
    if (c >= 'A' && c <= 'Z') return true;
    return c >= 0xAA && base::fold_case(c) != c;
}

bool is_name_letter(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '\'' || c == '-' || c == '.')
        return true;
    return c >= 0xAA && base::is_letter_or_digit(c);
}

bool word_fits(std::string_view word) {
    size_t pos = 0;
    bool first = true;
    while (pos < word.size()) {
        const char32_t c = base::next_char(word, pos);
        if (first && !is_upper(c)) return false;
        if (!is_name_letter(c)) return false;
        first = false;
    }
    return true;
}

void keep_lines(MeetingScreen& screen, const std::vector<std::string>& candidates, bool& added) {
    for (const std::string& candidate : candidates) {
        if (screen.lines.size() >= kScreenLinesKept) return;
        const std::string_view line = base::trim(candidate);
        if (base::char_count(line) < 2) continue;
        std::string cut(base::first_chars(line, kScreenLineChars));
        if (std::ranges::find(screen.lines, cut) != screen.lines.end()) continue;
        screen.lines.push_back(std::move(cut));
        added = true;
    }
}

}  // namespace

ForegroundReader system_foreground() {
    return [](bool read_browser_text, bool want_text) -> std::optional<capture::Observation> {
        const state::ShellServices services = state::shell_services();
        if (!services.read_foreground) return std::nullopt;
        std::optional<capture::Observation> seen = services.read_foreground(read_browser_text);
        if (seen && !want_text) seen->text.reset();
        return seen;
    };
}

bool meeting_place_in_front(const capture::Observation& seen) {
    if (is_meeting_place(seen.app_name, seen.url)) return true;
    const std::optional<std::string> stem =
        seen.app_path ? capture::windows::file_stem(*seen.app_path) : std::nullopt;
    return stem && is_meeting_place(*stem, std::nullopt);
}

bool is_meeting_place(std::string_view app_name, const std::optional<std::string>& address) {
    const std::string name = base::ascii_lower(app_name);
    if (name == kTeamsApp || std::ranges::find(kMeetingApps, name) != kMeetingApps.end())
        return true;
    if (!address) return false;
    return std::ranges::any_of(kMeetingSites, [&](std::string_view site) {
        return address->find(site) != std::string::npos;
    });
}

bool looks_like_person_name(std::string_view text) {
    const std::vector<std::string_view> words = base::split_white_space(text);
    if (words.size() < 2 || words.size() > 4) return false;
    if (base::char_count(text) > 40) return false;
    for (char c : text)
        if ((c >= '0' && c <= '9') || kNameForbidden.find(c) != std::string_view::npos)
            return false;
    for (std::string_view word : words) {
        if (!word_fits(word)) return false;
        if (std::ranges::find(kInterfaceWords, word) != kInterfaceWords.end()) return false;
    }
    return true;
}

bool meeting_screen_watch(state::AppState& state, const ForegroundReader& read, int64_t now) {
    if (!base::lock(*state.recording)->recording || state::dictation_is_active()) return false;
    {
        auto screen = base::lock(meeting_screen());
        // A clock set back (a time zone or network correction) makes the reading due at once.
        if (base::ms_since(screen->last_reading, now) < kScreenWatchIntervalMs) return false;
        screen->last_reading = now;
    }
    const bool read_browser_text = base::lock(state.settings)->readBrowserText;
    const std::optional<capture::Observation> seen = read(read_browser_text, true);
    if (!seen || !meeting_place_in_front(*seen)) return false;
    std::vector<std::string> candidates{seen->window_title};
    const std::string cleaned = seen->text ? store::clean_lines(*seen->text) : std::string();
    for (std::string_view line : base::cut_into_lines(cleaned)) candidates.emplace_back(line);
    bool added = false;
    keep_lines(*base::lock(meeting_screen()), candidates, added);
    return added;
}

void keep_screen_lines(const std::vector<std::string>& candidates) {
    bool added = false;
    keep_lines(*base::lock(meeting_screen()), candidates, added);
}

void clear_meeting_screen() {
    auto screen = base::lock(meeting_screen());
    screen->lines.clear();
    screen->last_reading = 0;  // a new recording reads its first window at once
}

ScreenAttendees attendees_from_screen() {
    std::vector<std::string> lines = std::exchange(base::lock(meeting_screen())->lines, {});
    ScreenAttendees out;
    std::vector<std::string> folded;
    for (const std::string& line : lines) {
        if (out.names.size() >= kAttendeesKept) break;
        std::string_view name = line;
        for (std::string_view mark : kRoleMarks)
            while (name.ends_with(mark)) name.remove_suffix(mark.size());
        name = base::trim(name);
        if (!looks_like_person_name(name)) continue;
        std::string lower = base::ascii_lower(name);
        if (std::ranges::find(folded, lower) != folded.end()) continue;
        folded.push_back(std::move(lower));
        out.names.emplace_back(name);
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    out.text = std::string(base::first_chars(text, kScreenTextChars));
    return out;
}

}  // namespace kv::engine
