#include "store/pill_modules.h"

namespace kv::store {

const json::Record<PillModules>& PillModules::json_record() {
    static const std::array fields{
        KV_JSON_FIELD(PillModules, status),  KV_JSON_FIELD(PillModules, timer),
        KV_JSON_FIELD(PillModules, moments), KV_JSON_FIELD(PillModules, next),
        KV_JSON_FIELD(PillModules, ask),     KV_JSON_FIELD(PillModules, stop),
        KV_JSON_FIELD(PillModules, summary), KV_JSON_FIELD(PillModules, peek),
        KV_JSON_FIELD(PillModules, agenda),  KV_JSON_FIELD(PillModules, brief),
        KV_JSON_FIELD(PillModules, live),    KV_JSON_FIELD(PillModules, recall),
        KV_JSON_FIELD(PillModules, recap),
    };
    static const json::Record<PillModules> record("PillModules", fields, &PillModules::defaults);
    return record;
}

Result<PillModules> PillModules::from_json_text(std::string_view text) {
    return json::from_text<PillModules>(text);
}

Result<PillModules> PillModules::from_json_value(const json::Value& value) {
    return json::from_value<PillModules>(value);
}

std::optional<int> PillModules::field_from_name(std::string_view key) {
    auto index = json_record().find(key);
    if (!index) return std::nullopt;
    return static_cast<int>(*index) + 1;
}

}  // namespace kv::store
