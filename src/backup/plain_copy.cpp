#include "backup/plain_copy.h"

#include <fmt/format.h>

#include "store/encrypt.h"

namespace kv::backup {

Status export_plain_copy(store::Connection& db, const store::UnnamedFile& destination) {
    // A copy that lives only until it has been read: it needs neither a journal nor syncing
    // (its export is one statement a table, each a transaction of its own otherwise).
    Status exported =
        store::export_into(db, destination.sqlite_uri(), "plain", "",
                           "PRAGMA plain.journal_mode = OFF; PRAGMA plain.synchronous = OFF");
    if (!exported)
        return fail(exported.error().kind(), fmt::format("export failed: {}", exported.error()));
    return ok();
}

}  // namespace kv::backup
