// The embedded front end until the real one is built: one small page that every window loads
// ("index.html"). It shows which window it is in, the last event it heard, and in the notch a
// pill that can be dragged (notch_drag, notch_snap), reset with a double click (notch_reset)
// and grows to show a notch message (notch_resize: the pill's size and a margin of 32 pixels on
// every side, also when the notch is first placed). Everything it does goes through the
// bridge's `window.kovalune`.
//
// Its content security policy allows nothing from outside the program's origin and only the
// page's own inline script and style, named by their SHA-256 hashes. Pure; any thread.
#pragma once

#include <string>

namespace kv::app {

[[nodiscard]] std::string front_page_html();
[[nodiscard]] std::string front_page_policy();

}  // namespace kv::app
