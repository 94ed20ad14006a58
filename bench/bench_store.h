// A real encrypted Store in a temporary folder, with a keyring held in memory: what a
// benchmark's corpus is written into. Fails loudly (an exception out of the constructor), since
// a benchmark without its database has nothing to time.
#pragma once

#include <optional>
#include <stdexcept>

#include "../tests/support/temp_dir.h"
#include "platform/memory_keyring.h"
#include "store/store.h"

namespace kv::bench {

struct BenchStore {
    kv::testing::TempDir dir;
    kv::platform::MemoryKeyring keyring;
    std::optional<kv::store::Store> store;

    BenchStore() {
        auto opened = kv::store::Store::open(dir.path(), keyring);
        if (!opened) throw std::runtime_error(opened.error());
        store.emplace(std::move(*opened));
    }
};

}  // namespace kv::bench
