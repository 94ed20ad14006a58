// The organisations that the server offers when a join leaves the choice to the user. Plain
// values; pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "json/writer.h"

namespace kv::sync::membership {

struct OfferedOrg {
    std::string id;
    std::string name;
    bool operator==(const OfferedOrg&) const = default;
};

// {"id", "name"}, the server's texts.
void write_json(json::Writer& w, const OfferedOrg& org);

}  // namespace kv::sync::membership
