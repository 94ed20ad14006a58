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
    // With faults: the top-level members that parsed as JSON values, whatever their value (of a
    // document in the array form, the fields its elements stand for). A member that the text
    // names and that is not among them was lost with the text around it.
    std::vector<std::string> parsed_members;
};

[[nodiscard]] SalvagedSettings salvage_settings_text(std::string_view text);

// Why the never-capture lists (`excludedApps`, `excludedUrlPatterns`) of a stored document were
// not read whole, when they were not: one of them is there but is no list (it fell back to its
// default), or the document's text names one whose member did not parse at all (the document
// cut or broken inside it). A list that parsed, empty or not, was read; the faults of other
// fields never count. Nothing when they read as written.
[[nodiscard]] std::optional<std::string> privacy_lists_lost(std::string_view text,
                                                            const SalvagedSettings& read);

// The fields that fell back, for the user to check: "field `intervalSecs`", "fields
// `intervalSecs`, `notchPosition`", "part of the document" (members of a text that was not JSON
// as a whole), "the whole document"; nothing without faults.
[[nodiscard]] std::optional<std::string> fallen_back_fields(const SalvagedSettings& read);

// The text of a stored document with the values of its secret fields (`testerToken`,
// `notionParentPage`) replaced by "(set)", as far as they can be found in a text that may not
// be JSON; a value cut off at the end of the text is replaced to its end.
[[nodiscard]] std::string hide_secret_values(std::string_view text);

// Whether the never-capture lists are held back, and why, as the last load of the settings
// found it (the settings row `privacy_lists_held`, store/settings_store.h), until the user's
// save of the lists releases them: capture must not resume silently for a program the user
// excluded. Any thread.
[[nodiscard]] std::optional<std::string> lost_privacy_lists();
void note_lost_privacy_lists(std::optional<std::string> why);

// The fields of the stored document that the last load had to fall back on
// (fallen_back_fields), until a save of the user's. Any thread.
[[nodiscard]] std::optional<std::string> settings_fallbacks();
void note_settings_fallbacks(std::optional<std::string> fields);

}  // namespace kv::store
