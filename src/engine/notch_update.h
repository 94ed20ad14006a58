// A short message on the notch pill (help, briefs, reminders, dictation state): the one way
// in which the rest of the program talks to the user through the pill. Any thread; never
// fails (with the pill turned off the message is dropped).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::lib {
class App;
}

namespace kv::engine {

// Sends "notch-update" {kind, title, lines, at} to every window, unless the Settings (once
// start-up has registered the state) have the pill turned off. Takes the Settings lock for
// one read, before the emit.
void notch_update(lib::App& app, std::string_view kind, std::string_view title,
                  const std::vector<std::string>& lines);

}  // namespace kv::engine
