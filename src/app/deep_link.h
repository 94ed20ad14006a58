// Links of the program's own scheme: "kovalune://join?server=...&token=..." offers to join an
// organisation (the front end asks the user and then calls `join_with_token`), and
// "kovalune://preview-pill?state=...&placement=...&snooze=...&drag=x,y" shows the notch pill
// in a chosen scene and place as a preview.
//
// `handle_deep_link` runs on the thread that delivers the link (start-up, or the main thread
// for a link that came with a second launch). It takes the pill-preview lock only inside the
// preview setters, and no lock across a window operation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "state/fwd.h"

namespace kv::app {

inline constexpr std::string_view kDeepLinkPrefix = "kovalune://";

// Not a link of ours (another scheme, the scheme in capitals, too short): dropped silently.
struct DroppedLink {};
// Our scheme with a path we do not know: logged and dropped.
struct IgnoredLink {};
struct JoinLink {
    std::string server;  // decoded; empty when missing
    std::string token;
};
struct PreviewLink {
    std::string state;                     // the scene to preview
    std::optional<std::string> placement;  // one of the five spot names, else none
    std::string snooze;                    // decoded, as it came
    std::string drag_text;                 // decoded, as it came
    std::optional<std::pair<double, double>> drag;
};
using DeepLink = std::variant<DroppedLink, IgnoredLink, JoinLink, PreviewLink>;

// Reads a link without acting on it.
[[nodiscard]] DeepLink parse_deep_link(std::string_view url);

// "%" and two hex digits give that byte; a "%" without two hex digits stays; "+" stays "+".
// The bytes are then read as UTF-8, an ill-formed sequence giving U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view text);

// Acts on one link: an event, a notch message, a log line or nothing. Never fails.
// The link as the log may hold it: its scheme and path kept, each query value replaced by "…"
// and any fragment dropped, since a link's values may be secrets (a join token) or the user's
// words: "kovalune://Join?server=…&token=…".
[[nodiscard]] std::string link_for_log(std::string_view url);

void handle_deep_link(state::App& app, std::string_view url);

}  // namespace kv::app
