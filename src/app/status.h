// Small records of the shell that other modules read: the permissions report (settings page,
// diagnostics bundle) and the folder of the model runtime's request log. The JSON form of the
// capture status is `capture::write_json`. Stateless; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/writer.h"

namespace kv::app {

struct PermissionsReport {
    bool bundled = true;     // an installed build, not one run from a build folder
    std::string listed_as;   // the name the system lists the program under
    std::string executable;  // the running program's full path; empty when unknown
    bool launch_at_login = false;
    bool screen_recording = false;
};

// {"accessibilityTrusted": true, "accessibilityWorks": true, "bundled", "listedAs",
//  "executable", "launchAtLogin", "staleGrant": false, "screenRecording"}, in this order. The
// diagnostics bundle writes it with an indented writer.
void write_json(json::Writer& w, const PermissionsReport& report);

// The report for a program at `executable` (empty when unknown).
[[nodiscard]] PermissionsReport permissions_report_for(std::string_view executable,
                                                       bool launch_at_login, bool screen_recording);

// The report of the running program. `screen_recording_check` is the screenshot helper's
// permission check, run once per call; the login setting is read anew each call.
[[nodiscard]] PermissionsReport permissions_report(
    const std::function<bool()>& screen_recording_check);

// Where the model runtime keeps "ai-requests.json": the data folder. Fails, with the data
// folder's own sentence, when neither XDG_DATA_HOME nor HOME is set.
[[nodiscard]] Result<std::filesystem::path> home_data_dir();

}  // namespace kv::app
