// The start of an installed update: before anything else (and before the single-instance
// lock), a program whose data folder holds a newer installed version (sync/mirrored_update.h)
// hands over to it, with the same arguments, and marks the environment with that version so
// that the version does not start itself again. A restart of the program (`restart_app`)
// therefore comes back as the newest installed version.
#pragma once

#include <string>
#include <vector>

namespace kv::app {

// Replaces this process by the newer installed version when there is one; otherwise (or when
// it cannot be started: the reason goes to standard error) returns and this program goes on.
void start_installed_update(const std::vector<std::string>& args);

}  // namespace kv::app
