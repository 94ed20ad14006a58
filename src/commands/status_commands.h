// The bodies of the status and diagnostics commands: the main window's status, the engine
// panel, the machine's report, the permissions and the diagnostics bundle. None changes
// stored data or emits an event.
//
// Command tasks, any worker thread. Each lock is taken for one copy or one query and let go
// before the next; no two are held at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "capture/capture_status.h"
#include "engine/backend_status.h"
#include "json/writer.h"
#include "state/fwd.h"
#include "state/permissions_report.h"
#include "store/day_records.h"
#include "store/memory_queries.h"
#include "store/settings.h"

namespace kv::commands {

// The initial shown when the user has no name.
inline constexpr std::string_view kNoNameInitial = "L";
inline constexpr uint64_t kUnknownMemoryGb = 8;
inline constexpr std::string_view kVerdictBest = "best";
inline constexpr std::string_view kVerdictGood = "good";
inline constexpr std::string_view kVerdictNotRecommended = "not_recommended";

// What the status says while the clean-up lane clears what a forget or a wipe owes, and while
// it waits for room on the disk.
inline constexpr std::string_view kCompactionOwed =
    "The old copies of what was forgotten are being cleared from the database file.";
inline constexpr std::string_view kCleanupWaitsForSpace =
    "The old copies of what was forgotten are cleared from the database file once the disk has "
    "room again.";

// {"paused", "capture", "stats", "dbPath", "userInitial", "userName", "cleanup", "startupWork",
// "restored"}; `cleanup` is null, or kCompactionOwed while a clearing is owed
// (store/owed_cleanup.h), or kCleanupWaitsForSpace while it waits for room on the disk;
// `startupWork` is true while start-up's batches on the stored data run (app/startup_thread.h);
// `restored` is null, or backup::kRestoredBeforeAForget after a restore of a backup made before
// the last forget, until the next forget or a week on.
struct StatusReport {
    bool paused = false;
    capture::CaptureStatus capture;
    store::CaptureCounts stats;
    std::string db_path;
    std::string user_initial;
    std::optional<std::string> user_name;
    std::optional<std::string> cleanup;
    bool startup_work = false;
    std::optional<std::string> restored;
};
void write_json(json::Writer& w, const StatusReport& report);

// The first character of the name in upper case (one to three characters); "L" for none.
[[nodiscard]] std::string user_initial(const std::optional<std::string>& name);
[[nodiscard]] Result<StatusReport> get_status(state::AppState& state, int64_t today_start);

// The engine's status, then "counts".
struct EngineReport {
    state::EngineStatus status;
    store::MemoryCounts counts;
};
void write_json(json::Writer& w, const EngineReport& report);
[[nodiscard]] Result<EngineReport> engine_status(state::AppState& state);

// {"chip", "appleSilicon", "memoryGb", "freeDiskGb", "verdict"}
struct HardwareReport {
    std::string chip;
    bool apple_silicon = false;
    uint64_t memory_gb = kUnknownMemoryGb;
    uint64_t free_disk_gb = 0;
    std::string verdict = std::string(kVerdictNotRecommended);
};
void write_json(json::Writer& w, const HardwareReport& report);
// Whole GiB, rounded down; 8 when unknown or below 1 GiB.
[[nodiscard]] uint64_t memory_gb(std::optional<uint64_t> total_bytes);
// How well the machine suits the local model, by the catalogue's chat models: "best" when the
// large one fits both the memory and the free disk (with the search index beside it), "good"
// when only the small one does, "not_recommended" when neither fits.
[[nodiscard]] std::string_view hardware_verdict(uint64_t memory_gb, uint64_t free_disk_gb);
// The report of the machine that `proc_root` (/proc) describes, with the free disk of the disk
// that holds `data_dir`.
[[nodiscard]] HardwareReport hardware_report_of(const std::filesystem::path& proc_root,
                                                const std::filesystem::path& data_dir);
// This machine's, with the data folder of the database.
[[nodiscard]] HardwareReport hardware_report(state::AppState& state);

[[nodiscard]] state::PermissionsReport get_permissions();

// The bundle's pieces, each a pure rule over what was read.
// "YYYY-MM-DD HH:MM" in local time.
[[nodiscard]] std::string local_datetime(int64_t ms);
// "Kovalune-diagnostics-YYYY-MM-DD-HH-MM-SS.txt"; the `repeat`-th other bundle of the same
// second "Kovalune-diagnostics-YYYY-MM-DD-HH-MM-SS ({repeat + 1}).txt".
[[nodiscard]] std::string bundle_file_name(int64_t ms, unsigned repeat = 0);
// The last `n` lines of a text, its lines cut at line feeds (a carriage return before one goes
// with it), joined by line feeds.
[[nodiscard]] std::string last_lines(std::string_view text, size_t n);
// The Settings as the bundle shows them: indented, the tester token and the Notion page
// "(set)" when not empty.
[[nodiscard]] std::string bundle_settings(const store::Settings& settings);
// "ENGINE\navailable=… busy=… …\nfiles indexed=… pending=… "…"\n\n"
[[nodiscard]] std::string bundle_engine_line(const state::EngineStatus& status);
// "{PRETTY_NAME of os-release} · {sysname} {release} {machine}\nRAM: {} GB · chip: {machine}\n\n"
[[nodiscard]] std::string bundle_machine_lines(std::string_view os_release,
                                               std::string_view sysname, std::string_view release,
                                               std::string_view machine, uint64_t memory_gb);
// The folder the bundle goes to: the desktop folder when there is one, else the data folder.
[[nodiscard]] std::filesystem::path bundle_folder(const std::filesystem::path& data_dir);

// Writes the bundle (owner-only) and shows it in the file manager; its full path.
[[nodiscard]] Result<std::string> diagnostics_bundle(state::App& app, state::AppState& state);

}  // namespace kv::commands
