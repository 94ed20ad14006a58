#include "json/lookup.h"

#include <algorithm>
#include <set>

namespace kv::json {

const Value* member(const Value& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const Value* path(const Value& value, std::initializer_list<std::string_view> keys) {
    const Value* at = &value;
    for (auto key : keys) {
        at = member(*at, key);
        if (!at) return nullptr;
    }
    return at;
}

std::optional<std::string> string_at(const Value& value,
                                     std::initializer_list<std::string_view> keys) {
    const Value* at = path(value, keys);
    if (!at || !at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

const Value* first_element(const Value& value, std::string_view key) {
    const Value* array = member(value, key);
    if (!array || !array->is_array() || array->empty()) return nullptr;
    return &(*array)[0];
}

Result<Value> parse_json(std::string_view text) {
    try {
        return Value::parse(text);
    } catch (const Value::exception& e) {
        return fail(e.what());
    }
}

std::string dump_json(const Value& value) {
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string dump_json(const OrderedValue& value) {
    return value.dump(-1, ' ', false, OrderedValue::error_handler_t::replace);
}

Result<Value> parse_noting_repeats(std::string_view text,
                                   std::initializer_list<std::string_view> fields,
                                   std::vector<size_t>& repeated) {
    std::vector<std::set<std::string>> open;  // member names seen, one set per open container
    size_t row = static_cast<size_t>(-1);     // index of the record being read
    auto depth = [&] { return open.size(); };
    Value::parser_callback_t watch = [&](int, Value::parse_event_t event, Value& parsed) {
        switch (event) {
            case Value::parse_event_t::object_start:
            case Value::parse_event_t::array_start:
                if (depth() == 1) ++row;
                open.emplace_back();
                break;
            case Value::parse_event_t::object_end:
            case Value::parse_event_t::array_end:
                if (!open.empty()) open.pop_back();
                break;
            case Value::parse_event_t::value:
                if (depth() == 1) ++row;  // an element that is not a container
                break;
            case Value::parse_event_t::key:
                if (depth() == 2 && parsed.is_string()) {
                    const auto& key = parsed.get_ref<const std::string&>();
                    bool known = std::ranges::find(fields, key) != fields.end();
                    if (known && !open.back().insert(key).second &&
                        (repeated.empty() || repeated.back() != row))
                        repeated.push_back(row);
                }
                break;
        }
        return true;
    };
    try {
        return Value::parse(text, watch);
    } catch (const Value::exception& e) {
        return fail(e.what());
    }
}

}  // namespace kv::json
