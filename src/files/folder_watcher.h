// The watcher of the document index's folders. `AppState` holds the running one, or none
// (its `watcher`, behind its own lock); restarting the watcher replaces it, and dropping it
// stops the watch.
#pragma once

namespace kv::files {

class FolderWatcher {
  public:
    virtual ~FolderWatcher() = default;
};

}  // namespace kv::files
