// Makes two pending joins of the seat code it is given, in a process of its own, and prints
// their ids one a line: the tests read how a fresh process numbers them.
//
//   kv_join_probe SEAT_CODE
#include <iostream>

#include "base/clock.h"
#include "platform/memory_keyring.h"
#include "sync/pending_joins.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kv_join_probe SEAT_CODE\n";
        return 2;
    }
    kv::platform::MemoryKeyring keyring;
    for (int i = 0; i < 2; ++i) {
        auto join = kv::sync::membership::create_pending_join(keyring, argv[1], kv::base::now_ms());
        if (!join) {
            std::cerr << join.error() << "\n";
            return 1;
        }
        std::cout << join->pendingId << "\n";
    }
    return 0;
}
