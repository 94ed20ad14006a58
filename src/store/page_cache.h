// A page cache of its own size for one piece of work on a connection: a read of whole tables
// or a walk of every page would fill the connection's usual cache with pages nobody asks for
// again, and the program's memory would grow by the cache's size.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "base/result.h"
#include "store/db.h"

namespace kv::store {

// Runs `body` (returning a Status) with the page cache of `db` at `kib` KiB, then gives the
// cache its size back, whatever `body` answered. The pages the small cache drops are read
// again on demand.
template <class Body>
Status with_page_cache(Connection& db, int kib, Body&& body) {
    const int64_t cache_size = KV_TRY(db.query_int64("PRAGMA cache_size")).value_or(-2000);
    KV_TRY(db.exec(fmt::format("PRAGMA cache_size = -{}", kib)));
    Status done = std::forward<Body>(body)();
    const Status restored = db.exec(fmt::format("PRAGMA cache_size = {}", cache_size));
    KV_TRY(std::move(done));
    return restored;
}

}  // namespace kv::store
