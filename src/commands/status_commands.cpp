#include "commands/status_commands.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <array>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "backup/restore.h"
#include "base/clock.h"
#include "base/lock.h"
#include "base/text_lines.h"
#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "capture/accessibility_on.h"
#include "engine/model_catalogue.h"
#include "engine/user_note.h"
#include "json/kinds.h"
#include "json/record.h"
#include "platform/accessibility_switch.h"
#include "platform/machine.h"
#include "platform/memory.h"
#include "platform/user_dirs.h"
#include "privacy/storage_cleaning.h"
#include "runtime/file_util.h"
#include "shots/shots.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/window_geometry.h"
#include "store/damage.h"
#include "store/open_sentences.h"
#include "store/owed_cleanup.h"
#include "store/result_records.h"
#include "winutil/open.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;

struct LogTail {
    std::string_view file;
    size_t lines;
};
constexpr std::array<LogTail, 3> kLogTails = {
    {{"kovalune.log", 400}, {"llama.log", 60}, {"llama-embed.log", 30}}};
constexpr std::array<std::string_view, 3> kWindows = {"main", "overlay", "notch"};

std::string escaped_text(std::string_view text) {
    std::string out;
    json::Writer w(out);
    w.string(text);
    return out;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// The value of one os-release key, its quotes removed.
std::string os_release_value(std::string_view text, std::string_view key) {
    for (std::string_view line : base::cut_into_lines(text)) {
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
            continue;
        std::string_view value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

std::string machine_section() {
    struct utsname names {};
    const bool named = ::uname(&names) == 0;
    const std::string os = read_file("/etc/os-release").value_or("");
    return bundle_machine_lines(os, named ? names.sysname : "", named ? names.release : "",
                                named ? names.machine : "",
                                memory_gb(platform::total_memory_bytes()));
}

std::string logs_section(const fs::path& data_dir) {
    std::string out;
    for (const LogTail& tail : kLogTails) {
        std::optional<std::string> text = read_file(data_dir / tail.file);
        if (!text || !base::is_valid_utf8(*text)) continue;
        // A secret that reached a log line is no less a secret in a plain file.
        out += fmt::format("{} (last {} lines)\n{}\n\n", tail.file, tail.lines,
                           privacy::clean_for_storage(last_lines(*text, tail.lines), false));
    }
    return out;
}

}  // namespace

void write_json(json::Writer& w, const StatusReport& report) {
    w.begin_object();
    json::member(w, "paused", report.paused);
    json::member(w, "capture", report.capture);
    json::member(w, "stats", report.stats);
    json::member(w, "dbPath", report.db_path);
    json::member(w, "userInitial", report.user_initial);
    json::member(w, "userName", report.user_name);
    json::member(w, "cleanup", report.cleanup);
    json::member(w, "startupWork", report.startup_work);
    json::member(w, "restored", report.restored);
    w.end_object();
}

std::string user_initial(const std::optional<std::string>& name) {
    if (!name || name->empty()) return std::string(kNoNameInitial);
    return base::to_upper(base::first_chars(*name, 1));
}

Result<StatusReport> get_status(state::AppState& state, int64_t today_start) {
    StatusReport report;
    report.capture = *base::lock(state.capture_status);
    // On the read connection: the status is asked for every few seconds and must not wait
    // behind a writer holding the Store lock (a forget, an import).
    const Status read = state::read_store(state, [&](store::Store& store) -> Status {
        report.stats = KV_TRY(store.capture_counts(today_start));
        const store::OwedCleanup owed = KV_TRY(store.owed_cleanup());
        if (owed.compaction || !owed.indexes.empty()) report.cleanup = std::string(kCompactionOwed);
        return ok();
    });
    if (!read) return fail(read.error());
    if (report.cleanup && state.cleanup_lane.short_of_space())
        report.cleanup = std::string(kCleanupWaitsForSpace);
    report.paused = state.paused.load();
    report.startup_work = state.startup_work.load();
    if (backup::restored_before_forget(state.db_path.parent_path(), base::now_ms()))
        report.restored = std::string(backup::kRestoredBeforeAForget);
    report.db_path = state.db_path.string();
    report.user_initial = user_initial(engine::display_name(state));
    report.user_name = engine::display_name(state);
    return report;
}

void write_json(json::Writer& w, const EngineReport& report) {
    w.begin_object();
    state::write_members(w, report.status);
    json::member(w, "counts", report.counts);
    w.end_object();
}

Result<EngineReport> engine_status(state::AppState& state) {
    EngineReport report;
    report.status = *base::lock(state.engine_status);
    report.counts = KV_TRY(base::lock(state.store)->memory_counts());
    return report;
}

void write_json(json::Writer& w, const HardwareReport& report) {
    w.begin_object();
    json::member(w, "chip", report.chip);
    json::member(w, "appleSilicon", report.apple_silicon);
    json::member(w, "memoryGb", report.memory_gb);
    json::member(w, "freeDiskGb", report.free_disk_gb);
    json::member(w, "verdict", report.verdict);
    w.end_object();
}

uint64_t memory_gb(std::optional<uint64_t> total_bytes) {
    if (!total_bytes || (*total_bytes >> 30) == 0) return kUnknownMemoryGb;
    return *total_bytes >> 30;
}

std::string_view hardware_verdict(uint64_t memory, uint64_t free_disk) {
    const engine::ModelCatalogue& catalogue = engine::builtin_runtime_setup().catalogue;
    // The whole GiB that a chat model and the search index take on disk.
    auto disk_gib = [&](const runtime::ModelSpec& chat) {
        const uint64_t bytes = chat.size + catalogue.embedding.size;
        return (bytes + (1ull << 30) - 1) >> 30;
    };
    auto fits = [&](const runtime::ModelSpec& chat) {
        return memory >= chat.ram && free_disk >= disk_gib(chat);
    };
    // The chat catalogue runs from the small model to the large one.
    if (!catalogue.chat.empty() && fits(catalogue.chat.back())) return kVerdictBest;
    for (const runtime::ModelSpec& chat : catalogue.chat)
        if (fits(chat)) return kVerdictGood;
    return kVerdictNotRecommended;
}

HardwareReport hardware_report_of(const fs::path& proc_root, const fs::path& data_dir) {
    HardwareReport report;
    report.chip = platform::chip_name(proc_root);
    report.memory_gb = memory_gb(platform::meminfo_total_bytes_in(proc_root));
    report.free_disk_gb = platform::free_disk_bytes(data_dir).value_or(0) >> 30;
    report.verdict = std::string(hardware_verdict(report.memory_gb, report.free_disk_gb));
    return report;
}

HardwareReport hardware_report(state::AppState& state) {
    return hardware_report_of("/proc", state.db_path.parent_path());
}

state::PermissionsReport get_permissions() {
    state::PermissionsReport report =
        state::permissions_report([] { return shots::check_permission(); });
    const bool accessible =
        capture::accessibility_permission(platform::system_accessibility_switch());
    report.accessibility_trusted = accessible;
    report.accessibility_works = accessible;
    return report;
}

std::string local_datetime(int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm when{};
    if (!localtime_r(&seconds, &when)) gmtime_r(&seconds, &when);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", when.tm_year + 1900, when.tm_mon + 1,
                       when.tm_mday, when.tm_hour, when.tm_min);
}

std::string bundle_file_name(int64_t ms, unsigned repeat) {
    std::string stamp = local_datetime(ms);
    for (char& c : stamp)
        if (c == ' ' || c == ':') c = '-';
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm when{};
    if (!localtime_r(&seconds, &when)) gmtime_r(&seconds, &when);
    if (repeat == 0) return fmt::format("Kovalune-diagnostics-{}-{:02}.txt", stamp, when.tm_sec);
    return fmt::format("Kovalune-diagnostics-{}-{:02} ({}).txt", stamp, when.tm_sec, repeat + 1);
}

std::string last_lines(std::string_view text, size_t n) {
    std::vector<std::string_view> lines = base::cut_into_lines(text);
    const size_t first = lines.size() > n ? lines.size() - n : 0;
    std::string out;
    for (size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += '\n';
        std::string_view line = lines[i];
        if (line.ends_with("\r\n"))
            line.remove_suffix(2);
        else if (line.ends_with('\n'))
            line.remove_suffix(1);
        out += line;
    }
    return out;
}

std::string bundle_settings(const store::Settings& settings) {
    return fmt::format("SETTINGS\n{}\n\n", settings.diagnostics_text());
}

std::string bundle_engine_line(const state::EngineStatus& status) {
    const std::string last_error =
        status.last_error
            ? fmt::format("Some({})",
                          escaped_text(privacy::clean_for_storage(*status.last_error, false)))
            : std::string("None");
    return fmt::format(
        "ENGINE\navailable={} busy={} model={} backend={} detail={} last_error={} processed={} "
        "tok/s={:.1f}\n"
        "files indexed={} pending={} {}\n\n",
        status.available, status.busy, escaped_text(status.model), escaped_text(status.backend),
        escaped_text(status.detail), last_error, status.processed, status.tokens_per_second,
        status.files_indexed, status.files_pending, escaped_text(status.files_detail));
}

std::string bundle_machine_lines(std::string_view os_release, std::string_view sysname,
                                 std::string_view release, std::string_view machine,
                                 uint64_t memory) {
    std::string os = os_release_value(os_release, "PRETTY_NAME");
    if (os.empty()) os = "Linux";
    return fmt::format("{} · {} {} {}\nRAM: {} GB · chip: {}\n\n", os, sysname, release, machine,
                       memory, machine);
}

fs::path bundle_folder(const fs::path& data_dir) {
    std::error_code ec;
    if (auto desktop = platform::user_dir("DESKTOP"); desktop && fs::is_directory(*desktop, ec))
        return *desktop;
    return data_dir;
}

namespace {

// How many bundles this process named in the same second before this one: each call writes a
// file of its own (and a temporary file of its own beside it), however many run at once.
unsigned bundle_repeat(int64_t ms) {
    static base::Guarded<std::pair<int64_t, unsigned>> last{std::pair<int64_t, unsigned>{-1, 0}};
    auto held = base::lock(last);
    const int64_t second = ms / 1000;
    if (held->first == second) return ++held->second;
    *held = {second, 0};
    return 0;
}

}  // namespace

Result<std::string> diagnostics_bundle(state::App& app, state::AppState& state) {
    const int64_t now = base::now_ms();
    const fs::path data_dir = state.db_path.parent_path();
    const fs::path path = bundle_folder(data_dir) / bundle_file_name(now, bundle_repeat(now));

    std::string text = fmt::format("Kovalune {} · {}\n", KV_VERSION, local_datetime(now));
    text += machine_section();
    const store::Settings settings = *base::lock(state.settings);
    text += bundle_settings(settings);
    {
        auto status = base::lock(state.engine_status);
        text += bundle_engine_line(*status);
    }
    if (auto counts = base::lock(state.store)->memory_counts())
        text += fmt::format("COUNTS\npending={} memories={} kept={}\n\n", counts->pending,
                            counts->memories, counts->kept);
    text += fmt::format("PERMISSIONS\n{}\n\n", json::to_text(get_permissions(), 2));
    text += "WINDOWS\n";
    for (std::string_view window : kWindows)
        if (app.host().has_window(window))
            text += state::window_geometry_text(app.host(), window) + "\n";
    text += "\n";
    text += logs_section(data_dir);

    // Owner-only (0600), written beside it and moved over an older file of that name; a full
    // disk is told as the database's writes tell it (a bundle cut short is never left).
    if (Status written = runtime::replace_file(path, text); !written) {
        if (store::is_lack_of_space(written.error()))
            return fail(ErrorKind::no_space,
                        fmt::format(store::kDiskFull, path.parent_path().string()));
        return fail(written.error());
    }
    (void)winutil::reveal_in_explorer(path.string());
    return path.string();
}

}  // namespace kv::commands
