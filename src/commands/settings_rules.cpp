#include "commands/settings_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "base/unicode.h"
#include "sensitive/scan_text.h"

namespace kv::commands {
namespace {

constexpr size_t kDisplayNameChars = 40;
constexpr size_t kLongTextChars = 1000;

constexpr std::array<std::string_view, 8> kNotchPositions = {
    "left",      "right",       "menubar",      "top-left",
    "top-right", "bottom-left", "bottom-right", "bottom-center"};
constexpr std::array<std::string_view, 3> kEngines = {"openai", "anthropic", "managed"};

std::string trimmed(std::string_view text) {
    return std::string(base::trim(text));
}

std::string trimmed_cut(std::string_view text, size_t chars) {
    return std::string(base::first_chars(base::trim(text), chars));
}

template <size_t N>
std::string snapped(const std::string& value, const std::array<std::string_view, N>& allowed,
                    std::string_view otherwise) {
    return std::ranges::find(allowed, value) != allowed.end() ? value : std::string(otherwise);
}

// A whole unsigned decimal number of 32 bits, a "+" before it allowed; nothing else.
std::optional<uint32_t> unsigned_32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

std::vector<std::string> clean_list(const std::vector<std::string>& entries) {
    // One look-up per entry: a scan of the kept entries for each would take minutes for the
    // hundred thousand entries a caller may send.
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const auto& entry : entries) {
        std::string_view text = base::trim(entry);
        if (text.empty()) continue;
        if (seen.insert(sensitive::scan::ascii_lower(text)).second) kept.emplace_back(text);
    }
    return kept;
}

std::span<const SettingsList> settings_lists() {
    static const SettingsList lists[] = {
        {&store::Settings::excludedApps, "programs never to capture", kMostNamedEntries},
        {&store::Settings::excludedUrlPatterns, "addresses never to capture", kMostNamedEntries},
        {&store::Settings::indexFolders, "folders to index", kMostIndexFolders},
        {&store::Settings::workApps, "work programs", kMostNamedEntries},
        {&store::Settings::workUrlPatterns, "work addresses", kMostNamedEntries},
        {&store::Settings::purposeHow, "ways of working", kMostNamedEntries},
    };
    return lists;
}

void clean_lists(store::Settings& settings) {
    for (const SettingsList& list : settings_lists())
        settings.*list.field = clean_list(settings.*list.field);
    settings.purposeHow = clip_list_entries(std::move(settings.purposeHow));
}

std::vector<std::string> clip_list_entries(std::vector<std::string> entries, size_t count,
                                           size_t chars) {
    if (entries.size() > count) entries.resize(count);
    for (auto& entry : entries) entry = std::string(base::first_chars(entry, chars));
    return entries;
}

std::vector<store::PillSpot> take_nonempty(std::vector<store::PillSpot> spots, size_t count) {
    std::vector<store::PillSpot> kept;
    for (auto& spot : spots) {
        if (kept.size() == count) break;
        if (!spot.display.empty()) kept.push_back(std::move(spot));
    }
    return kept;
}

std::string clean_time_of_day(std::string_view text) {
    text = base::trim(text);
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {};
    auto hour = unsigned_32(text.substr(0, colon));
    auto minute = unsigned_32(text.substr(colon + 1));
    if (!hour || !minute || *hour >= 24 || *minute >= 60) return {};
    return fmt::format("{:02}:{:02}", *hour, *minute);
}

store::Settings settled_settings(const store::Settings& live, store::Settings page) {
    store::Settings s = std::move(page);

    s.displayName = trimmed_cut(s.displayName, kDisplayNameChars);
    s.aboutMe = trimmed_cut(s.aboutMe, kLongTextChars);
    s.purposeWhy = trimmed_cut(s.purposeWhy, kLongTextChars);
    for (std::string* text :
         {&s.model, &s.markdownFolder, &s.testerToken, &s.backupFolder, &s.meetingLanguage,
          &s.notionParentPage, &s.cloudWriteModel, &s.cloudAskModel})
        *text = trimmed(*text);
    if (s.testerToken == kSecretShown) s.testerToken = live.testerToken;

    // A list as stored was cleaned when it was saved: only a changed one is cleaned again, so
    // that a long stored list costs nothing under the Settings lock on later saves.
    for (const SettingsList& list : settings_lists()) {
        std::vector<std::string>& entries = s.*list.field;
        if (entries != live.*list.field) entries = clean_list(entries);
    }
    if (s.purposeHow != live.purposeHow) s.purposeHow = clip_list_entries(std::move(s.purposeHow));
    s.morningBriefAt = clean_time_of_day(s.morningBriefAt);
    s.eveningBriefAt = clean_time_of_day(s.eveningBriefAt);

    s.intervalSecs = std::clamp<uint64_t>(s.intervalSecs, 2, 60);
    s.idleMinutes = std::clamp<uint64_t>(s.idleMinutes, 1, 60);
    s.rawRetentionDays = std::clamp<int64_t>(s.rawRetentionDays, 0, 3650);
    s.notchHiddenUntil = std::max<int64_t>(s.notchHiddenUntil, 0);
    s.notchHiddenMeeting = std::max<int64_t>(s.notchHiddenMeeting, 0);
    if (s.pillPeekMins != 5 && s.pillPeekMins != 10 && s.pillPeekMins != 30) s.pillPeekMins = 20;
    s.pillLayoutV = std::max(s.pillLayoutV, live.pillLayoutV);
    if (s.pillDensity != "compact") s.pillDensity = "regular";
    s.notchPosition = snapped(s.notchPosition, kNotchPositions, "top-center");
    s.engine = snapped(s.engine, kEngines, "quobel");
    s.pillFree = take_nonempty(std::move(s.pillFree));

    s.pillIdleSet = s.pillIdleSet || live.pillIdleSet;
    s.pillGreeted = s.pillGreeted || live.pillGreeted;
    s.workScopeConfirmed = s.workScopeConfirmed || live.workScopeConfirmed;

    // Written by the program alone. The weights are learned from the user's reactions while
    // the page is open: the page's copy is older than the live one.
    s.trustedBuild = live.trustedBuild;
    s.labelsLastSentAt = live.labelsLastSentAt;
    s.lastBackupAt = live.lastBackupAt;
    s.notionLastSyncAt = live.notionLastSyncAt;
    s.contactsLastSyncAt = live.contactsLastSyncAt;
    s.capturePolicy = live.capturePolicy;
    s.recallShortcut = live.recallShortcut;
    s.dictateShortcut = live.dictateShortcut;
    s.orgConsentAt = live.orgConsentAt;
    s.syncNotBefore = live.syncNotBefore;
    s.signalWeights = live.signalWeights;
    return s;
}

store::Settings settings_for_page(store::Settings settings) {
    if (!settings.testerToken.empty()) settings.testerToken = std::string(kSecretShown);
    return settings;
}

}  // namespace kv::commands
