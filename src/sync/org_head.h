// The marker of the organisation's head that the organisation job keeps in the settings row
// `org_head` and compares a fresh one with: "{head}|{count}|{policyIssuedAt}", numbers in
// decimal, 0 for an absent policy time. Stateless; any thread.
#pragma once

#include <string>

#include "sync/head.h"

namespace kv::sync {

[[nodiscard]] std::string org_head_marker(const Head& head);

}  // namespace kv::sync
