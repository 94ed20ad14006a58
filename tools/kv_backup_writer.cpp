// A second process for the backup tests: makes a database in a new data folder (its key in a
// keyring held in memory), fills it with about MEGABYTES of rows and writes one backup of it,
// as the backup job does, so that a test can kill it while it writes.
//
//   KV_BACKUP_PASSPHRASE=... kv_backup_writer DATA_DIR FOLDER STAMP MEGABYTES
//
// Prints the backup's path and exits with 0; 1 with the error on standard error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/write_backup.h"
#include "platform/memory_keyring.h"
#include "store/store.h"

int main(int argc, char** argv) {
    const char* passphrase = std::getenv("KV_BACKUP_PASSPHRASE");
    if (argc != 5 || !passphrase) {
        std::fprintf(
            stderr,
            "usage: KV_BACKUP_PASSPHRASE=... kv_backup_writer DATA_DIR FOLDER STAMP MEGABYTES\n");
        return 2;
    }
    const std::filesystem::path data_dir = argv[1];
    std::error_code ignored;
    std::filesystem::create_directories(data_dir, ignored);
    kv::platform::MemoryKeyring keyring;
    auto store = kv::store::Store::open(data_dir, keyring);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
    }
    auto& db = store->db();
    auto filled = db.exec("CREATE TABLE IF NOT EXISTS filler(b BLOB)");
    const long megabytes = std::strtol(argv[4], nullptr, 10);
    std::vector<uint8_t> block(1 << 20);
    filled = filled ? db.exec("BEGIN") : filled;
    for (long i = 0; filled && i < megabytes; ++i) {
        for (size_t j = 0; j < block.size(); ++j)
            block[j] = static_cast<uint8_t>((j * 7 + static_cast<size_t>(i)) ^ (j >> 9));
        auto insert = db.prepare("INSERT INTO filler VALUES (?1)");
        if (!insert) {
            filled = kv::fail(insert.error());
            break;
        }
        insert->bind(1, kv::store::Blob(block));
        filled = insert->run();
    }
    filled = filled ? db.exec("COMMIT") : filled;
    if (!filled) {
        std::fprintf(stderr, "%s\n", filled.error().c_str());
        return 1;
    }
    auto written = kv::backup::write_backup(db, argv[2], passphrase, argv[3], data_dir);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    std::printf("%s\n", written->c_str());
    return 0;
}
