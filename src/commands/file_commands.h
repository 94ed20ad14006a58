// The document commands: the file index's statistics, its recent files and its search, a new
// walk of the folders on request, scans brought in (chosen in a picker, then imported), and
// what the user saves from the front end as a Markdown note or a PNG picture.
//
// Command tasks, any thread. Each lock (Settings, Store, engine status) is taken for one short
// use at a time; `search_files` embeds its query before it takes the Store; `import_scans`
// takes the Store only to store each file (files/scan_import.h); `choose_scans` blocks its
// task while the dialog is open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "files/scan_import.h"
#include "json/writer.h"
#include "state/fwd.h"
#include "store/file_stats.h"
#include "store/knowledge_records.h"

namespace kv::commands {

inline constexpr uint32_t kListedFiles = 40;
inline constexpr uint32_t kMostListedFiles = 500;
inline constexpr uint32_t kSearchedFiles = 20;
inline constexpr uint32_t kMostSearchedFiles = 200;
inline constexpr size_t kScansPerCall = 200;
inline constexpr std::string_view kScanPickerTitle = "Choose scans or photos of paper";
inline constexpr std::string_view kScanFilterName = "Images and PDF";

// The answer of `file_stats`: the index's counts, then {"folders", "pending", "detail"}.
struct FileStatsReport {
    store::FileStats stats;
    std::vector<std::string> folders;  // the index folders while indexing is on
    int64_t pending = 0;
    std::string detail;
};
void write_json(json::Writer& w, const FileStatsReport& report);

[[nodiscard]] Result<FileStatsReport> file_stats(state::AppState& state);
[[nodiscard]] Result<std::vector<store::FileHit>> list_files(state::AppState& state,
                                                             std::optional<uint32_t> limit);
[[nodiscard]] Result<std::vector<store::FileHit>> search_files(state::AppState& state,
                                                               std::string query,
                                                               std::optional<uint32_t> limit);
// Raises the rescan flag and wakes the engine.
void reindex_files(state::AppState& state);
// More than kScansPerCall paths are refused, nothing imported.
[[nodiscard]] Result<std::vector<files::ScanResult>> import_scans(state::AppState& state,
                                                                  std::vector<std::string> paths);
[[nodiscard]] std::vector<std::string> choose_scans(state::App& app);

// The note in the Markdown folder's "Kovalune/Notes", else in the Downloads folder; its path.
// Both write a new file only: a name already taken becomes "name (2).md", "name (2).png" ...
[[nodiscard]] Result<std::string> save_markdown(state::AppState& state, std::string name,
                                                std::string text);
// The picture of a data URL on the Desktop; its path.
[[nodiscard]] Result<std::string> save_png(std::string name, std::string data_url);

// The bytes of a data URL's image data: the text between its first comma and the next,
// white space and "=" left out, read as standard base64.
[[nodiscard]] Result<std::string> data_url_bytes(std::string_view data_url);

}  // namespace kv::commands
