// Words for the Explore view: the place where time was spent (a web site for browsers, the
// program otherwise) and a coarse category of that place. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::store {

// The host of the address (url_host) when the app is a browser (its name holds a browser word
// such as "chrome" or "arc") and the address gives one; otherwise the app name unchanged.
[[nodiscard]] std::string place_name(std::string_view app_name,
                                     std::optional<std::string_view> address);

// One of "Assistants", "Social", "Watching and listening", "Talking to people", "Building",
// "Documents and planning", "Money and admin", "Shopping and errands", "Reading",
// "Browsing" (a browser's own name: a browser word and no ".") and "Everything else". The
// first table with a word occurring anywhere in the ASCII-lower-cased text decides.
[[nodiscard]] std::string_view app_category(std::string_view place);

}  // namespace kv::store
