#include "store/pill_spot.h"

namespace kv::store {

const json::Record<PillSpot>& PillSpot::json_record() {
    static const std::array fields{
        KV_JSON_FIELD(PillSpot, display), KV_JSON_FIELD(PillSpot, x),
        KV_JSON_FIELD(PillSpot, y),       KV_JSON_FIELD(PillSpot, anchorX),
        KV_JSON_FIELD(PillSpot, anchorY),
    };
    static const json::Record<PillSpot> record("PillSpot", fields, &PillSpot::defaults);
    return record;
}

Result<PillSpot> PillSpot::from_json_text(std::string_view text) {
    return json::from_text<PillSpot>(text);
}

Result<PillSpot> PillSpot::from_json_value(const json::Value& value) {
    return json::from_value<PillSpot>(value);
}

}  // namespace kv::store
