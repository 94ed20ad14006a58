// The stored Settings document read as far as it reads, for start-up's load
// (Store::load_settings): a document that `Settings::from_json_text` refuses is read again
// field by field, so that one bad field costs only its own value and never, through another
// field's fault, the lists of what must not be captured. Pure; safe from any thread.
//
// - A field that does not read takes its default.
// - A list of texts keeps the entries that are texts (an exclusion list loses no program for
//   one bad entry).
// - A capture policy that does not read whole keeps the members that do, its lists likewise.
// - A key given twice, at any depth, keeps its later value (a repeated weight of
//   `signalWeights` is no fault: the strict reading keeps the later one too).
// - Text that is not JSON, or whose top is neither object nor array: the defaults.
// Each field that keeps less than it was given is one fault.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/settings.h"

namespace kv::store {

// A field of a stored document that could not be taken as written, and what it holds instead.
struct SettingsFault {
    std::string key;    // "intervalSecs", "capturePolicy.forbiddenApps"; empty: the whole document
    std::string error;  // the reading's text (with its place only for the whole document)
    std::string kept;   // "the default", "2 of 3 entries", "the later value", "the defaults"

    bool operator==(const SettingsFault&) const = default;
};

struct SalvagedSettings {
    Settings settings;
    std::vector<SettingsFault> faults;  // none: the document read as it stands
};

[[nodiscard]] SalvagedSettings salvage_settings_text(std::string_view text);

// Why the never-capture lists (`excludedApps`, `excludedUrlPatterns`) of a stored document were
// not read whole, when they were not: a fault names one of them, or the document's text names
// one that the reading could not keep at all. Nothing when they read as written.
[[nodiscard]] std::optional<std::string> privacy_lists_lost(std::string_view text,
                                                            const SalvagedSettings& read);

// What the last load of the settings found by privacy_lists_lost, until a save of the user's
// clears it: capture must not resume silently for a program the user excluded. Any thread.
[[nodiscard]] std::optional<std::string> lost_privacy_lists();
void note_lost_privacy_lists(std::optional<std::string> why);

}  // namespace kv::store
