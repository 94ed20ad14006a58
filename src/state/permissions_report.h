// The permissions report of the shell (the settings page's permission panel and the
// diagnostics bundle): how the program is installed and listed, whether it starts at login,
// whether the desktop lets it read windows and the screen. Stateless; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "json/writer.h"

namespace kv::state {

struct PermissionsReport {
    // On Linux both are the desktop's accessibility switch (capture::accessibility_permission).
    bool accessibility_trusted = true;
    bool accessibility_works = true;
    bool bundled = true;     // an installed build, not one run from a build folder
    std::string listed_as;   // the name the system lists the program under
    std::string executable;  // the running program's full path; empty when unknown
    bool launch_at_login = false;
    bool screen_recording = false;
};

// {"accessibilityTrusted", "accessibilityWorks", "bundled", "listedAs", "executable",
//  "launchAtLogin", "staleGrant": false, "screenRecording"}, in this order. The diagnostics
// bundle writes it with an indented writer.
void write_json(json::Writer& w, const PermissionsReport& report);

// The report for a program at `executable` (empty when unknown).
[[nodiscard]] PermissionsReport permissions_report_for(std::string_view executable,
                                                       bool launch_at_login, bool screen_recording);

// The report of the running program. `screen_recording_check` is the screenshot helper's
// permission check, run once per call; the login setting is read anew each call.
[[nodiscard]] PermissionsReport permissions_report(
    const std::function<bool()>& screen_recording_check);

}  // namespace kv::state
