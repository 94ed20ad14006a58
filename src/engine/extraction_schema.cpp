#include "engine/extraction_schema.h"

#include <set>

#include "base/unicode.h"
#include "store/text_compare.h"

namespace kv::engine {
namespace {

json::Value text(int max_length) {
    return {{"type", "string"}, {"maxLength", max_length}};
}

json::Value list_of(json::Value items, int max_items) {
    return {{"type", "array"}, {"maxItems", max_items}, {"items", std::move(items)}};
}

json::Value choice(std::initializer_list<const char*> values) {
    json::Value options = json::Value::array();
    for (const char* value : values) options.push_back(value);
    return {{"type", "string"}, {"enum", std::move(options)}};
}

json::Value object_of(json::Value properties, std::initializer_list<const char*> required) {
    json::Value names = json::Value::array();
    for (const char* name : required) names.push_back(name);
    return {
        {"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(names)}};
}

}  // namespace

json::Value extraction_schema() {
    json::Value task = object_of({{"text", text(140)}, {"owner", text(80)}, {"due", text(40)}},
                                 {"text", "owner", "due"});
    json::Value fact = object_of({{"subject", text(80)},
                                  {"attribute", text(40)},
                                  {"value", text(80)},
                                  {"owner", choice({"mine", "theirs", "unknown"})},
                                  {"stance", choice({"stated", "proposed", "agreed", "asked"})}},
                                 {"subject", "attribute", "value", "owner", "stance"});
    json::Value properties = {
        {"keep", {{"type", "boolean"}}},
        {"kind", choice({"email", "chat", "document", "article", "form", "search", "social",
                         "table", "code", "other"})},
        {"title", text(120)},
        {"summary", text(400)},
        {"people", list_of(text(80), 12)},
        {"organizations", list_of(text(80), 10)},
        {"dates", list_of(text(40), 10)},
        {"numbers", list_of(text(40), 12)},
        {"projects", list_of(text(80), 6)},
        {"tasks", list_of(std::move(task), 8)},
        {"decisions", list_of(text(140), 6)},
        {"facts", list_of(std::move(fact), 6)},
        {"confidence", {{"type", "number"}}},
    };
    return object_of(std::move(properties),
                     {"keep", "kind", "title", "summary", "people", "organizations", "dates",
                      "numbers", "projects", "tasks", "decisions", "facts", "confidence"});
}

KeptItems extracted_list(std::vector<std::string> items, std::string_view source) {
    KeptItems out;
    std::set<std::string> seen;
    for (std::string& item : items) {
        std::string normal = store::normalise_text(item);
        if (normal.empty() || source.find(normal) == std::string_view::npos) {
            ++out.dropped;
            continue;
        }
        if (!seen.insert(std::move(normal)).second) continue;
        out.kept.emplace_back(base::trim(item));
    }
    return out;
}

}  // namespace kv::engine
