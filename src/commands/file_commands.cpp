#include "commands/file_commands.h"

#include <unistd.h>

#include "base/base64.h"
#include "base/clock.h"
#include "base/lock.h"
#include "base/unicode.h"
#include "commands/file_names.h"
#include "commands/list_limit.h"
#include "engine/backend_status.h"
#include "engine/file_indexing.h"
#include "engine/query_embedding.h"
#include "json/kinds.h"
#include "platform/path_check.h"
#include "platform/user_dirs.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "winutil/pickers.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;

fs::path data_folder(const state::AppState& state) {
    return state.db_path.parent_path();
}

// Writes a new file in `folder`: a name already taken (a file of the user's, a link planted
// there, a named pipe) gives way to "name (2).ext" and so on, so nothing is written over or
// through. A write that fails leaves nothing behind.
Result<std::string> write_new_file(const fs::path& folder, const std::string& name,
                                   std::string_view bytes) {
    platform::NewFile made = KV_TRY(platform::create_new_file(folder, name, platform::kUsersMode));
    Status written = platform::write_all(made.file.fd(), bytes);
    if (written && ::close(made.file.release()) != 0) written = fail(system_error(errno));
    if (!written) {
        ::unlink(made.path.c_str());
        return fail(written.error());
    }
    return made.path.string();
}

}  // namespace

void write_json(json::Writer& w, const FileStatsReport& report) {
    w.begin_object();
    json::write_leading(w, report.stats);
    json::member(w, "folders", report.folders);
    json::member(w, "pending", report.pending);
    json::member(w, "detail", report.detail);
    w.end_object();
}

Result<FileStatsReport> file_stats(state::AppState& state) {
    FileStatsReport report;
    report.stats = KV_TRY(base::lock(state.store)->file_stats());
    report.folders = engine::index_folders(state);
    {
        auto status = base::lock(state.engine_status);
        report.pending = status->files_pending;
        report.detail = status->files_detail;
    }
    return report;
}

Result<std::vector<store::FileHit>> list_files(state::AppState& state,
                                               std::optional<uint32_t> limit) {
    const uint32_t wanted = std::min(limit.value_or(kListedFiles), kMostListedFiles);
    return base::lock(state.store)->recent_files(wanted);
}

Result<std::vector<store::FileHit>> search_files(state::AppState& state, std::string query,
                                                 std::optional<uint32_t> limit) {
    const std::string trimmed(base::trim(query));
    if (trimmed.empty()) return std::vector<store::FileHit>{};
    const std::optional<std::vector<float>> vector = engine::embed_query(state, trimmed);
    const uint32_t wanted = std::min(limit.value_or(kSearchedFiles), kMostSearchedFiles);
    return state::read_store(
        state, [&](store::Store& store) { return store.search_files(trimmed, vector, wanted); });
}

void reindex_files(state::AppState& state) {
    state.files_rescan->store(true);
    state.engine_wake->store(true);
}

Result<std::vector<files::ScanResult>> import_scans(state::AppState& state,
                                                    std::vector<std::string> paths) {
    // Refused whole: answering the first results and dropping the rest would tell the caller
    // that every scan it gave was seen.
    KV_TRY(check_list_length("scans", paths.size(), kScansPerCall));
    const int64_t now = std::max<int64_t>(base::now_ms(), 0);
    const fs::path scans = data_folder(state) / "scans";
    const files::Readers readers = files::system_readers();
    const bool redact_contacts = base::lock(state.settings)->redactContacts;
    std::vector<files::ScanResult> results;
    for (const std::string& path : paths)
        results.push_back(
            files::import_scan(state.store, scans, path, now, readers, redact_contacts));
    state.engine_wake->store(true);
    return results;
}

std::vector<std::string> choose_scans(state::App& app) {
    shell::FileFilter filter{std::string(kScanFilterName),
                             {"png", "jpg", "jpeg", "gif", "webp", "tif", "tiff", "heic", "pdf"}};
    return winutil::pick_scans(app.host(), kScanPickerTitle, filter);
}

Result<std::string> save_markdown(state::AppState& state, std::string name, std::string text) {
    std::string folder_setting =
        std::string(base::trim(base::lock(state.settings)->markdownFolder));
    fs::path folder;
    if (!folder_setting.empty()) {
        folder = fs::path(folder_setting) / "Kovalune" / "Notes";
    } else {
        folder =
            platform::user_dir_or_home("DOWNLOAD", "Downloads").value_or(fs::path("Downloads"));
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    // The name rule keeps letters, digits, spaces, "-" and "_": never a "/" or a "..".
    return write_new_file(folder, note_file_name(name), text);
}

Result<std::string> data_url_bytes(std::string_view data_url) {
    const size_t comma = data_url.find(',');
    if (comma == std::string_view::npos) return fail("not an image");
    std::string_view data = data_url.substr(comma + 1);
    if (const size_t next = data.find(','); next != std::string_view::npos)
        data = data.substr(0, next);
    std::optional<std::string> bytes = base::base64_decode(data);
    if (!bytes) return fail("could not read the image");
    return std::move(*bytes);
}

Result<std::string> save_png(std::string name, std::string data_url) {
    const std::string bytes = KV_TRY(data_url_bytes(data_url));
    const std::optional<fs::path> desktop = platform::user_dir_or_home("DESKTOP", "Desktop");
    if (!desktop) return fail("no home folder");
    // The name rule keeps only letters, digits and spaces: the file stays on the Desktop.
    return write_new_file(*desktop, picture_file_name(name), bytes);
}

}  // namespace kv::commands
