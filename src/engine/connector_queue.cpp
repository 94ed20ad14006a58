#include "engine/connector_queue.h"

namespace kv::engine {

lib::Guarded<std::vector<std::string>>& connectors_to_run() {
    static auto* queue = new lib::Guarded<std::vector<std::string>>();
    return *queue;
}

}  // namespace kv::engine
