// A second process for the crash tests of backups and restores: it works on the database of a
// data folder whose key it is given (KV_DATABASE_KEY, 64 hex digits, put in a keyring held in
// memory) so that a test can kill it at any moment and then look at what it left.
//
//   KV_DATABASE_KEY=... KV_BACKUP_PASSPHRASE=... kv_vault_crash backup DATA_DIR FOLDER
//     Writes backups into FOLDER through the backup job, one after the other, while a second
//     thread commits rows into the table `answered` and prints "wrote N" after each commit.
//     Prints "ready" first and "backup PATH" after each backup; runs until it is killed.
//   KV_DATABASE_KEY=... kv_vault_crash restore DATA_DIR BACKUP PASSPHRASE
//     Prints "ready", restores BACKUP over the database as the restore command does, prints
//     "restored BEFORE" with where the previous database went and exits with 0.
//
// Exits with 1 and the error on standard error when something fails.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "backup/restore.h"
#include "child_lines.h"
#include "engine/backup_job.h"
#include "platform/memory_keyring.h"
#include "state/app_state.h"
#include "store/store.h"
#include "vault/vault.h"

namespace {

using kv::tools::failed;
using kv::tools::say;

int backups(kv::platform::MemoryKeyring& keyring, const std::filesystem::path& data_dir,
            const std::filesystem::path& folder) {
    const char* passphrase = std::getenv("KV_BACKUP_PASSPHRASE");
    if (!passphrase) return failed("KV_BACKUP_PASSPHRASE is not set");
    if (!kv::vault::set(keyring, kv::vault::kBackupEntry, passphrase))
        return failed("no passphrase");
    auto store = kv::store::Store::open(data_dir, keyring);
    if (!store) return failed(store.error());
    if (auto made = store->db().exec("CREATE TABLE IF NOT EXISTS answered(n INTEGER PRIMARY KEY)");
        !made)
        return failed(made.error());
    auto settings = kv::store::Settings::defaults();
    settings.backupFolder = folder.string();
    kv::state::AppState state(data_dir / std::string(kv::store::kDatabaseFileName), std::nullopt,
                              std::move(*store), settings);
    say("ready");
    std::thread writer([&state] {
        for (int64_t n = 1;; ++n) {
            kv::Status wrote = [&] {
                auto locked = kv::base::lock(state.store);
                auto insert = locked->db().prepare("INSERT INTO answered(n) VALUES (?1)");
                if (!insert) return kv::Status(kv::fail(insert.error()));
                insert->bind(1, n);
                return insert->run();
            }();
            if (!wrote) {
                std::fprintf(stderr, "%s\n", wrote.error().c_str());
                std::_Exit(1);
            }
            say("wrote " + std::to_string(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int64_t minute = 0;; ++minute) {
        auto written = kv::engine::run_backup(state, keyring, 1'700'000'000'000 + minute * 60'000);
        if (!written) {
            std::fprintf(stderr, "%s\n", written.error().c_str());
            std::_Exit(1);
        }
        say("backup " + *written);
    }
}

int restore(kv::platform::MemoryKeyring& keyring, const std::filesystem::path& data_dir,
            const std::filesystem::path& backup, const std::string& passphrase) {
    auto store = kv::store::Store::open(data_dir, keyring);
    if (!store) return failed(store.error());
    const std::filesystem::path db_path = data_dir / std::string(kv::store::kDatabaseFileName);
    kv::base::Guarded<kv::store::Store> guarded(std::move(*store));
    say("ready");
    auto before = kv::backup::restore_over(guarded, db_path, backup, passphrase, keyring);
    if (!before) return failed(before.error());
    say("restored " + before->string());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* key = std::getenv("KV_DATABASE_KEY");
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!key || !((mode == "backup" && argc == 4) || (mode == "restore" && argc == 5))) {
        std::fprintf(
            stderr,
            "usage: KV_DATABASE_KEY=... [KV_BACKUP_PASSPHRASE=...] kv_vault_crash backup DATA_DIR "
            "FOLDER\n"
            "       KV_DATABASE_KEY=... kv_vault_crash restore DATA_DIR BACKUP PASSPHRASE\n");
        return 2;
    }
    kv::platform::MemoryKeyring keyring;
    if (!kv::vault::set(keyring, kv::vault::kDatabaseKeyEntry, key)) return failed("no key");
    if (mode == "backup") return backups(keyring, argv[2], argv[3]);
    return restore(keyring, argv[2], argv[3], argv[4]);
}
