// A second process for the document-batch tests: opens the store of a data folder and reads
// every document under a folder into it in batches, as a bulk run does, so that a test can
// kill it between two batches' writes.
//
//   KV_INDEX_KEYRING="name<TAB>value" kv_index_batch DATA_DIR FOLDER BATCH PAUSE_MS
//
// The keyring entries (one a line) are those of the test's store, so that both open the same
// database. After each document read it prints "read N", after each batch written "stored N",
// then waits PAUSE_MS. Exits with 0 when all is stored; 1 with the error on standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "base/lock.h"
#include "files/document_batch.h"
#include "files/walk.h"
#include "platform/memory_keyring.h"
#include "store/store.h"

int main(int argc, char** argv) {
    const char* entries = std::getenv("KV_INDEX_KEYRING");
    if (argc != 5 || !entries) {
        std::fprintf(stderr,
                     "usage: KV_INDEX_KEYRING=... kv_index_batch DATA_DIR FOLDER BATCH PAUSE_MS\n");
        return 2;
    }
    kv::platform::MemoryKeyring keyring;
    std::istringstream lines(entries);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            (void)keyring.write(line.substr(0, tab), line.substr(tab + 1));
    }
    auto opened = kv::store::Store::open(std::filesystem::path(argv[1]), keyring);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    kv::base::Guarded<kv::store::Store> store(std::move(*opened));
    const auto candidates = kv::files::list_candidates({argv[2]});
    const kv::files::BatchLimits limits{static_cast<size_t>(std::strtoul(argv[3], nullptr, 10)),
                                        std::chrono::hours(1)};
    const std::chrono::milliseconds pause(std::strtol(argv[4], nullptr, 10));
    size_t reported_read = 0, reported_stored = 0;
    auto done = kv::files::index_documents(
        store, candidates, kv::files::Readers{}, 1, limits,
        [&](const kv::files::BulkIndexCount& count) {
            if (count.stored != reported_stored)
                std::printf("stored %zu\n", reported_stored = count.stored);
            if (count.read != reported_read) std::printf("read %zu\n", reported_read = count.read);
            std::fflush(stdout);
            std::this_thread::sleep_for(pause);
        });
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    std::printf("done: %zu unchanged, %zu read, %zu stored\n", done->unchanged, done->read,
                done->stored);
    return 0;
}
