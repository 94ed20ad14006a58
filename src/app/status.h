// Small records of the shell that other modules read: the permissions report (settings page,
// diagnostics bundle; state/permissions_report.h) and the folder of the model runtime's
// request log. The JSON form of the capture status is `capture::write_json`. Stateless; any
// thread.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "state/permissions_report.h"

namespace kv::app {

// The report itself lives with the shared state, where the commands reach it.
using state::PermissionsReport;
using state::permissions_report;
using state::permissions_report_for;

// Where the model runtime keeps "ai-requests.json": the data folder. Fails, with the data
// folder's own sentence, when neither XDG_DATA_HOME nor HOME is set.
[[nodiscard]] Result<std::filesystem::path> home_data_dir();

}  // namespace kv::app
