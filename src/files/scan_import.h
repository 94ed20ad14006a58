// Scan import: a scan or photo of paper is copied into the data folder's "scans" folder, its
// text read (pictures and PDFs through the OCR helper), and it becomes a document of the index
// and an urgent "Scan" activity with that text, so that the memory engine makes its memory
// first. A copy whose text cannot be read is removed again (the answer says so); a file larger
// than `kLargestScan` bytes is refused before anything is copied, and zeros are copied as holes,
// so a sparse file stays sparse.
//
// Runs on a command task. The Store lock is taken only to store each file, never while a file
// is copied or read, so a slow or hung helper holds up nothing else. A copy is created
// exclusively (the next free number when the name is taken meanwhile), so two batches at once
// never write over each other's copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/lock.h"
#include "files/document_text.h"
#include "json/writer.h"

namespace kv::store {
class Store;
}

namespace kv::files {

inline constexpr std::string_view kNotAScan = "Not an image or a PDF.";
inline constexpr std::string_view kNoReadableText = "No readable text was found on it.";
// The largest file imported: 200 MB, well past any scanned page, photo or PDF of them.
inline constexpr int64_t kLargestScan = 200'000'000;

struct ScanResult {
    std::string name;  // the file's own name
    std::string path;  // the copy, empty when none was made
    int64_t chars = 0;
    bool memory_queued = false;
    std::optional<std::string> error;  // none: imported
    bool operator==(const ScanResult&) const = default;
};
// {"name", "path", "chars", "memoryQueued", "error"}
void write_json(json::Writer& w, const ScanResult& result);

// Imports the one file at `path` at time `now`; every failure is in the result's `error`. The
// copy is "name.ext", else "name (2).ext", "name (3).ext" ...: the first name not taken. The
// activity's title and snapshot are cleaned as capture cleans a window's (`redact_contacts`:
// the setting redactContacts).
[[nodiscard]] ScanResult import_scan(base::Guarded<store::Store>& store,
                                     const std::filesystem::path& scans_folder,
                                     std::string_view path, int64_t now, const Readers& readers,
                                     bool redact_contacts);

}  // namespace kv::files
