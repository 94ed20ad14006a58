// Temporaries that a run killed at the wrong moment left behind, removed at start-up once they
// are a day old (younger ones may belong to a copy that runs now, a test's or another
// desktop's), with one log line giving the count when any went:
// - in the data folder and each folder directly in it: files whose names end in ".tmp", what a
//   file written through a temporary leaves when the program dies between the write and the
//   rename (an answer, a diagnostics text, the request log);
// - in the system's temporary folder, this user's own only: "kovalune-tray-…" folders (the
//   tray's icon) that no running tray holds (a tray keeps a shared lock on its folder), and
//   "kovalune-ocr-…" folders (the OCR helper's page images of a document).
// Nothing but plain files and real folders is touched; links are never followed.
// Start-up thread; never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace kv::app {

inline constexpr int64_t kStaleTemporaryAge = 24 * 60 * 60;  // seconds

// Removes what is older than kStaleTemporaryAge at `now` (seconds since 1970) and returns how
// many files and folders went.
size_t remove_stale_temporaries(const std::filesystem::path& data_dir,
                                const std::filesystem::path& temp_dir, int64_t now);

}  // namespace kv::app
