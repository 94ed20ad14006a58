// Unpacking an update package: a gzip-compressed tar of the program folder, read with
// libarchive and written by hand into a fresh folder, so that nothing in the archive decides
// where a file lands or what it is.
//
// Only plain files and folders are taken. An absolute name, a ".." step, a link (symbolic or
// hard), a device, a pipe or a socket refuses the whole package, as does content beyond the
// size limit. Names may start with "./". Files keep their owner's and others' read and run
// bits (at most 0755); nothing set-user-id. Any thread; no lock.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace kv::sync {

// The most an update may unpack to: 1 GiB.
inline constexpr uint64_t kMaxUnpackedBytes = uint64_t{1} << 30;

// Unpacks `package` into the folder `into`, which must not exist yet (it is made 0755). On a
// refusal or a read error the folder is removed again and the error says why.
[[nodiscard]] Status unpack_update(const std::filesystem::path& package,
                                   const std::filesystem::path& into,
                                   uint64_t limit = kMaxUnpackedBytes);

}  // namespace kv::sync
