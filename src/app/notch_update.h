// A short message on the notch pill (help, briefs, reminders, dictation state): the one way
// in which the rest of the program talks to the user through the pill; and the notch watch, a
// diagnostic line with the notch's geometry now and then.
//
// Any thread; never fails. With the pill turned off a message is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/fwd.h"

namespace kv::app {

// Unless the Settings (once start-up has registered the state) have the pill turned off:
// shows the notch (unless its hide rules say no) and sends "notch-update" {kind, title,
// lines, at} to every window, also when the notch stays hidden. Takes the Settings lock for
// one read, before any window operation.
void notch_update(state::App& app, std::string_view kind, std::string_view title,
                  const std::vector<std::string>& lines);

// Logs "notch-watch: {geometry}" at most once every 20 seconds (and, with the windows left
// unprotected, the list of windows on the screen, which this platform does not give).
void notch_watch(state::App& app);
// The same at a given time (ms since 1970).
void notch_watch_at(state::App& app, int64_t now);

}  // namespace kv::app
