// Whether the window in front may be captured at all: the built-in never-capture programs
// (the program itself, sign-in and lock screens, system interface, password managers), the
// person's own lists, the messaging and mail switches, and an organisation's forbidden lists.
// Every reader of the window in front asks `is_excluded` before it keeps anything.
//
// Pure functions of a Settings value that the caller already holds (the capture loop works on
// its own copy for the cycle); no lock, any thread.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/settings.h"

namespace kv::privacy {

// The built-in tables; the privacy page shows all but the identifiers.
extern const std::array<std::string_view, 30> kNeverCaptureApps;
extern const std::array<std::string_view, 24> kNeverCaptureAppIds;
extern const std::array<std::string_view, 6> kMessagingApps;
extern const std::array<std::string_view, 7> kMessagingSites;
extern const std::array<std::string_view, 5> kMailApps;
extern const std::array<std::string_view, 6> kMailSites;

// Name matching: an entry, trimmed of white space, matches when it is as long as the name and
// equal to it once A-Z are folded to a-z (other characters must be identical); an empty entry
// never matches. The name itself is not trimmed.
[[nodiscard]] bool name_matches(std::string_view entry, std::string_view name);
[[nodiscard]] bool name_in_list(std::span<const std::string> list, std::string_view name);
[[nodiscard]] bool name_in_list(std::span<const std::string_view> list, std::string_view name);

// Pattern matching: a pattern, trimmed and lower-cased, matches when it occurs anywhere in the
// lower-cased address; blank patterns are skipped. Plain substrings: no wildcards or anchors.
[[nodiscard]] bool any_pattern_in(std::span<const std::string> patterns, std::string_view address);
[[nodiscard]] bool any_static_pattern_in(std::span<const std::string_view> patterns,
                                         std::string_view address);

// True when nothing of this window may be captured: the identifier or the name in the
// built-in tables, the name in `excludedApps`, a messaging or mail app while its switch is on,
// the name in the policy's `forbiddenApps`; then, when there is an address, the address in
// `excludedUrlPatterns`, in the messaging or mail sites while their switch is on, or in the
// policy's `forbiddenUrlPatterns`.
[[nodiscard]] bool is_excluded(const store::Settings& settings, std::string_view app_name,
                               std::optional<std::string_view> app_id,
                               std::optional<std::string_view> address);

}  // namespace kv::privacy
