// Start-up's purge of the programs that are never captured: their activities (with their
// snapshots and memories, by cascade) are deleted at every start, whatever their letter case,
// and so are the picture files of the snapshots that go with them.
//
// Main thread, during start-up, before the Store is shared (or under the Store lock).
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.h"
#include "store/store.h"

namespace kv::app {

// Runs the purge for `names` in order. A database error stops it at once and is returned; a
// picture that cannot be deleted is left. Only pictures inside `shots_dir` are deleted.
[[nodiscard]] Status purge_never_captured(store::Store& store,
                                          std::span<const std::string_view> names,
                                          const std::filesystem::path& shots_dir);

// Empties the Store's two vector indexes, so that they are loaded again when next needed.
void forget_vector_indexes(store::Store& store);

}  // namespace kv::app
