// A second process for the tests: opens the store in a data folder with the key from the
// desktop keyring, as the program does, and prints the answer to one query.
//
//   kv_store_probe DATA_DIR SQL     prints the first column of each row, one a line
//
// Exit status 0 on success; 1 with the error sentence on standard error otherwise.
#include <cstdio>
#include <filesystem>

#include "platform/keyring.h"
#include "store/store.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_store_probe DATA_DIR SQL\n");
        return 2;
    }
    auto store =
        kv::store::Store::open(std::filesystem::path(argv[1]), kv::platform::system_keyring());
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
    }
    auto query = store->db().prepare(argv[2]);
    if (!query) {
        std::fprintf(stderr, "%s\n", query.error().c_str());
        return 1;
    }
    for (;;) {
        auto row = query->step();
        if (!row) {
            std::fprintf(stderr, "%s\n", row.error().c_str());
            return 1;
        }
        if (!*row) break;
        std::printf("%s\n", query->text(0).c_str());
    }
    return 0;
}
