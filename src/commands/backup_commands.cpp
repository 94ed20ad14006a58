#include "commands/backup_commands.h"

#include <system_error>

#include "backup/backup_folder.h"
#include "backup/restore.h"
#include "backup/sealed_format.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "commands/window_commands.h"
#include "engine/backup_job.h"
#include "json/kinds.h"
#include "platform/path_check.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/damage.h"
#include "store/open_sentences.h"
#include "vault/db_key.h"
#include "vault/vault.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "kovalune_desktop_lib::commands";

// Sets backupEnabled and saves the Settings, the Settings lock held around the save.
Status save_backups_enabled(state::AppState& state, bool enabled) {
    auto settings = base::lock(state.settings);
    settings->backupEnabled = enabled;
    return base::lock(state.store)->save_settings(*settings);
}

}  // namespace

void write_json(json::Writer& w, const BackupStatus& status) {
    w.begin_object();
    json::member(w, "enabled", status.enabled);
    json::member(w, "folder", status.folder);
    json::member(w, "lastBackupAt", status.last_backup_at);
    json::member(w, "latestFile", status.latest_file);
    json::member(w, "hasPassphrase", status.has_passphrase);
    json::member(w, "detail", status.detail);
    w.end_object();
}

std::string backup_folder(state::AppState& state) {
    const std::string setting = base::lock(state.settings)->backupFolder;
    return backup::chosen_folder(setting).string();
}

BackupStatus backup_status(state::App& app, state::AppState& state) {
    BackupStatus status;
    status.folder = backup_folder(state);
    {
        auto settings = base::lock(state.settings);
        status.enabled = settings->backupEnabled;
        status.last_backup_at = settings->lastBackupAt;
    }
    if (auto latest = backup::latest_backup(status.folder, base::now_ms()))
        status.latest_file = latest->path.string();
    if (auto stored = vault::read_untrimmed(app.keyring(), vault::kBackupEntry);
        stored && *stored) {
        status.has_passphrase = true;
        backup::wipe(**stored);
    }
    status.detail = base::lock(state.engine_status)->backup_detail;
    return status;
}

Result<std::string> set_backup_passphrase(state::App& app, state::AppState& state,
                                          std::string passphrase) {
    const backup::SecretText typed(passphrase);
    if (base::char_count(typed.view()) < kShortestPassphrase)
        return fail(std::string(kShortPassphrase));
    KV_TRY(vault::set(app.keyring(), vault::kBackupEntry, typed.view()));
    KV_TRY(save_backups_enabled(state, true));
    state.engine_wake->store(true);
    return backup_folder(state);
}

Result<std::string> backup_now(state::App& app, state::AppState& state) {
    return engine::run_backup(state, app.keyring(), base::now_ms());
}

Status disable_backups(state::App& app, state::AppState& state) {
    (void)vault::remove(app.keyring(), vault::kBackupEntry);  // logged there
    return save_backups_enabled(state, false);
}

Result<NoAnswer> restore_backup(state::App& app, state::AppState& state, std::string path,
                                std::string passphrase) {
    // Checked before anything opens it: a named pipe or a device would hold a worker for ever.
    // A missing file keeps the restore's own sentence.
    std::error_code missing;
    if (Status regular = platform::check_caller_path(path, platform::PathKind::File);
        !regular && fs::symlink_status(path, missing).type() != fs::file_type::not_found)
        return fail(regular.error());
    Result<fs::path> before = [&] {
        const backup::SecretText typed(passphrase);
        return backup::restore_over(state.store, state.db_path, path, typed.view(), app.keyring());
    }();
    if (!before && store::is_lack_of_space(before.error())) {
        // The system's words ("No space left on device", "database or disk is full") name no
        // disk and do not say that the current memory is untouched: told as every other write
        // on a full disk tells it, the words themselves in the log.
        KV_WARN(kLog, "restore: {}", before.error());
        return fail(ErrorKind::no_space, fmt::format(store::kDiskFull, state.db_path.string()));
    }
    if (!before) return fail(before.error());
    KV_INFO(kLog, "restore: swapped in {} (previous kept as {})", path, before->string());
    return restart_app(app);
}

}  // namespace kv::commands
