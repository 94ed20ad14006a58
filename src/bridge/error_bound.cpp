#include "bridge/error_bound.h"

#include <fmt/format.h>

#include "base/log.h"

namespace kv::bridge {

std::string bound_error(std::string error, const json::Value& /*payload*/) {
    if (error.size() <= kLongestError) return error;
    return fmt::format("{}", base::log::bounded(error));
}

}  // namespace kv::bridge
