// Whether a path read from data (a database row, a stored folder) lies inside a folder of
// ours, before the program deletes what it names. Pure apart from reading the file system's
// links; any thread, no lock.
#pragma once

#include <filesystem>

namespace kv::base {

// True when `path` is absolute and names an entry inside `folder` (never the folder itself).
// Every part but the last is taken with its links resolved, on both sides, so that neither
// ".." nor a linked folder leads out; the last part stays as named, since removing a link
// removes the link and not what it points at. A relative path is never inside: what it names
// would depend on the working folder.
[[nodiscard]] bool path_inside(const std::filesystem::path& path,
                               const std::filesystem::path& folder);

}  // namespace kv::base
