#include "runtime/json_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace kv::runtime {

const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const Json* path(const Json& value, std::initializer_list<std::string_view> keys) {
    const Json* at = &value;
    for (auto key : keys) {
        at = member(*at, key);
        if (!at) return nullptr;
    }
    return at;
}

std::optional<std::string> string_at(const Json& value,
                                     std::initializer_list<std::string_view> keys) {
    const Json* at = path(value, keys);
    if (!at || !at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

const Json* first_element(const Json& value, std::string_view key) {
    const Json* array = member(value, key);
    if (!array || !array->is_array() || array->empty()) return nullptr;
    return &(*array)[0];
}

Result<Json> parse_json(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<Json> parse_records(std::string_view text, int record_depth,
                           std::initializer_list<std::string_view> fields,
                           std::vector<size_t>* repeated_rows) {
    std::vector<std::set<std::string>> open;  // member names seen, one set per open container
    size_t row = static_cast<size_t>(-1);      // index of the record being read
    std::optional<std::string> repeated;
    auto depth = [&] { return static_cast<int>(open.size()); };
    Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                if (depth() == record_depth - 1) ++row;
                open.emplace_back();
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!open.empty()) open.pop_back();
                break;
            case Json::parse_event_t::value:
                if (depth() == record_depth - 1) ++row;  // a record that is not a container
                break;
            case Json::parse_event_t::key:
                if (depth() == record_depth && parsed.is_string()) {
                    const auto& key = parsed.get_ref<const std::string&>();
                    bool known = std::ranges::find(fields, key) != fields.end();
                    if (known && !open.back().insert(key).second) {
                        if (!repeated) repeated = key;
                        if (repeated_rows &&
                            (repeated_rows->empty() || repeated_rows->back() != row))
                            repeated_rows->push_back(row);
                    }
                }
                break;
        }
        return true;
    };
    try {
        Json value = Json::parse(text, watch);
        if (repeated && !repeated_rows) return fail(fmt::format("duplicate field `{}`", *repeated));
        return value;
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

Result<const Json*> required_field(const Json& object, std::string_view name) {
    const Json* value = member(object, name);
    if (!value) return fail(fmt::format("missing field `{}`", name));
    return value;
}

namespace {

std::string kind_of(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", value.get<double>());
        case Json::value_t::string: return fmt::format("string {}", value.dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace

Result<uint64_t> read_count(const Json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer())
        return fail(fmt::format("invalid value: {}, expected u64", kind_of(value)));
    return fail(fmt::format("invalid type: {}, expected u64", kind_of(value)));
}

Result<std::string> read_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return fail(fmt::format("invalid type: {}, expected a string", kind_of(value)));
}

}  // namespace kv::runtime
