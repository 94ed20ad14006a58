#include "engine/org_head.h"

#include <fmt/format.h>

namespace kv::engine {

std::string org_head_marker(const sync::Head& head) {
    return fmt::format("{}|{}|{}", head.head, head.count, head.policyIssuedAt.value_or(0));
}

}  // namespace kv::engine
