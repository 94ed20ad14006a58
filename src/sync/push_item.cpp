#include "sync/push_item.h"

#include "store/hash.h"

namespace kv::sync {

std::string payload_text(const nlohmann::json& payload) {
    // nlohmann's compact form is this form: objects are sorted maps, no ASCII escaping, and
    // control characters as the short escapes or a lower-case \u00xx.
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string content_hash(const nlohmann::json& payload) { return store::sha256_hex(payload_text(payload)); }

}  // namespace kv::sync
