// The cleaning rules of the Settings document as update_settings saves it, and the list and
// time cleaners that other commands share (update_memory's lists, the organisation consent's
// work lists).
//
// Characters are Unicode scalar values; trimming removes Unicode white space at both ends;
// "ASCII case ignored" compares A to Z equal to a to z and every other byte exactly. Pure
// functions: no lock, no store, no event; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/pill_spot.h"
#include "store/settings.h"

namespace kv::commands {

// Each entry trimmed, empty entries dropped, an entry equal (ASCII case ignored) to one kept
// before dropped: the first spelling stays, the order too. Linear in the entries.
[[nodiscard]] std::vector<std::string> clean_list(const std::vector<std::string>& entries);

// The most entries a Settings list of names or patterns keeps, and the most folders to index
// (each folder is walked at every rescan).
inline constexpr size_t kMostNamedEntries = 1'000;
inline constexpr size_t kMostIndexFolders = 100;

// A list of texts in the Settings, with what its entries are called in a refusal and the most
// entries it keeps once cleaned.
struct SettingsList {
    std::vector<std::string> store::Settings::*field;
    std::string_view what;
    size_t most;
};
// excludedApps, excludedUrlPatterns, indexFolders, workApps, workUrlPatterns, purposeHow.
[[nodiscard]] std::span<const SettingsList> settings_lists();

// Every one of those lists cleaned (clean_list), purposeHow also clipped (clip_list_entries):
// update_settings runs it over the page's document before it takes any lock.
void clean_lists(store::Settings& settings);

// The first `count` entries, each cut to its first `chars` characters (not checked again for
// repeats). update_settings keeps 7 of its ways, 160 characters each.
[[nodiscard]] std::vector<std::string> clip_list_entries(std::vector<std::string> entries,
                                                         size_t count = 7, size_t chars = 160);

// The spots with a display, in order, at most `count` (update_settings keeps 8).
[[nodiscard]] std::vector<store::PillSpot> take_nonempty(std::vector<store::PillSpot> spots,
                                                         size_t count = 8);

// A time of day as "HH:MM", or the empty text: trimmed, split at the first ":", each side a
// whole unsigned decimal number that fits in 32 bits (a "+" before it allowed), the hour below
// 24 and the minute below 60. " 7:5 " gives "07:05"; "07:00:00" and "24:00" give "".
[[nodiscard]] std::string clean_time_of_day(std::string_view text);

// What the page shows for a stored tester token: "(set)" when one is stored, else "".
inline constexpr std::string_view kSecretShown = "(set)";

// The document update_settings saves, from the live record and the page's document (already
// holding the live value wherever the page gave no key):
// - texts trimmed; displayName cut to 40 characters, aboutMe and purposeWhy to 1,000;
// - the lists that differ from the live ones cleaned (clean_list), purposeHow also clipped (7
//   entries, 160 characters); a list equal to the live one is kept as it is;
// - the brief times through clean_time_of_day; numbers clamped and choices snapped to the
//   values the program knows; pillFree through take_nonempty;
// - pillIdleSet, pillGreeted and workScopeConfirmed stay set once set; pillLayoutV only grows;
// - what only the program writes comes from the live record, whatever the page sent: the
//   trusted build, the last labels upload, backup, Notion and contacts import times, the
//   organisation's capture policy, the two shortcuts, the consent time, the sync start line
//   and the learned signal weights;
// - a testerToken of "(set)" keeps the stored token (the page only ever saw "(set)"); an
//   empty one clears it.
[[nodiscard]] store::Settings settled_settings(const store::Settings& live, store::Settings page);

// The copy of the Settings that goes to the page: testerToken shown as "(set)" when one is
// stored. The token itself never leaves the program.
[[nodiscard]] store::Settings settings_for_page(store::Settings settings);

}  // namespace kv::commands
