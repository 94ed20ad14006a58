#include "sync/org_head.h"

#include <fmt/format.h>

namespace kv::sync {

std::string org_head_marker(const Head& head) {
    return fmt::format("{}|{}|{}", head.head, head.count, head.policyIssuedAt.value_or(0));
}

}  // namespace kv::sync
