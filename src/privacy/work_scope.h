// Whether what was captured counts as work or as personal, and the sentence that says why.
// An organisation's required lists apply always; then the person's own work lists once they
// set the work scope up (or put anything into either list); until then the built-in defaults.
//
// Work address patterns are matched against the host and path of an address, never its query
// or fragment: a personal page whose query says "?from=github.com" is not work. A pattern that
// names a scheme ("https://github.com/acme") is matched with the address's scheme in front.
//
// Pure functions of a Settings value that the caller holds; no lock, any thread.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/settings.h"

namespace kv::privacy {

inline constexpr std::string_view kWork = "work";
inline constexpr std::string_view kPersonal = "personal";

extern const std::array<std::string_view, 19> kDefaultWorkApps;
extern const std::array<std::string_view, 14> kDefaultWorkSites;

// The part of an address that work patterns see: scheme, "://", host (with its port, without
// user information) and path; query and fragment cut off. An address without "://" is cut at
// its first "?" or "#".
[[nodiscard]] std::string work_match_text(std::string_view address);

// Pattern matching (never_capture.h) against `work_match_text`; a pattern without "://" is
// matched against the host and path alone.
[[nodiscard]] bool any_work_pattern_in(std::span<const std::string> patterns,
                                       std::string_view address);
[[nodiscard]] bool any_static_work_pattern_in(std::span<const std::string_view> patterns,
                                              std::string_view address);

// "work" or "personal".
[[nodiscard]] std::string_view scope_of(const store::Settings& settings, std::string_view app_name,
                                        std::optional<std::string_view> address);

// One sentence on why an activity counts as work, by the same steps as `scope_of`.
[[nodiscard]] std::string scope_reason(const store::Settings& settings, std::string_view app_name,
                                       std::optional<std::string_view> address);

// `scope_of` under `settings` as a rule of its own, for Store::rescope_activities; it keeps a
// copy of the Settings.
[[nodiscard]] std::function<std::string_view(std::string_view app_name,
                                             std::optional<std::string_view> address)>
scope_rule(store::Settings settings);

// "This site": the label of a default work site whose address names no site.
[[nodiscard]] std::string_view default_site_label();

}  // namespace kv::privacy
