#include "engine/connector_queue.h"

namespace kv::engine {

base::Guarded<std::vector<std::string>>& connectors_to_run() {
    static auto* queue = new base::Guarded<std::vector<std::string>>();
    return *queue;
}

}  // namespace kv::engine
