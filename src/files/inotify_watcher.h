// The folder watcher on inotify: one watch per folder of the walk (hidden folders, the skipped
// names and the program's data folder left out, so that writes there never count), a thread
// of its own that reads the events and raises the rescan flag for every change. Reads of the
// files (opening, reading, closing unwritten) are not watched, so the indexing step's own
// reading never raises it. Folders made later are watched as they appear.
//
// The flag is the only thing shared with other threads; dropping the watcher stops its thread
// and closes the watches.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/folder_watcher.h"

namespace kv::files {

// None when inotify cannot be set up; a folder that cannot be watched is passed over.
[[nodiscard]] std::unique_ptr<FolderWatcher> watch_folders(
    const std::vector<std::string>& folders, std::shared_ptr<std::atomic<bool>> changed,
    const std::vector<std::filesystem::path>& excluded = {});

}  // namespace kv::files
