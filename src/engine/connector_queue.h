// The run-now queue of connectors: the ids of connectors that the user asked to run at once,
// oldest first, for the engine loop's connector job to take. One process-wide list behind its
// own lock (base::lock), held only to append or to take the list. Any thread.
#pragma once

#include <string>
#include <vector>

#include "base/lock.h"

namespace kv::engine {

[[nodiscard]] base::Guarded<std::vector<std::string>>& connectors_to_run();

}  // namespace kv::engine
