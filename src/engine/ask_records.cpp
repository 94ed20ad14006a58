#include "engine/ask_records.h"

#include <array>

namespace kv::engine {

const json::Record<AskSource>& AskSource::json_record() {
    static const std::array fields{
        KV_JSON_FIELD(AskSource, n),    KV_JSON_FIELD(AskSource, org),
        KV_JSON_FIELD(AskSource, card), KV_JSON_FIELD(AskSource, file),
        KV_JSON_FIELD(AskSource, task), KV_JSON_FIELD(AskSource, entity),
    };
    static const json::Record<AskSource> record("AskSource", fields);
    return record;
}

const json::Record<AskResult>& AskResult::json_record() {
    static const std::array fields{
        KV_JSON_FIELD(AskResult, id),        KV_JSON_FIELD(AskResult, answer),
        KV_JSON_FIELD(AskResult, sources),   KV_JSON_FIELD(AskResult, error),
        KV_JSON_FIELD(AskResult, followups), KV_JSON_FIELD(AskResult, unverified),
        KV_JSON_FIELD(AskResult, checked),   json::field<&AskResult::scope_fixed>("scopeFixed"),
    };
    static const json::Record<AskResult> record("AskResult", fields);
    return record;
}

AskResult AskResult::failed(uint64_t id, std::string error) {
    AskResult result;
    result.id = id;
    result.error = std::move(error);
    return result;
}

std::string sources_to_json(const std::vector<AskSource>& sources) {
    return json::to_text(sources);
}

Result<std::vector<AskSource>> sources_from_json(std::string_view text) {
    return json::from_text<std::vector<AskSource>>(text);
}

}  // namespace kv::engine
