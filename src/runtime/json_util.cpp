#include "runtime/json_util.h"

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

Result<Json> parse_noting_repeats(std::string_view text,
                                  std::initializer_list<std::string_view> fields,
                                  std::vector<size_t>& repeated) {
    std::vector<std::set<std::string>> open;  // member names seen, one set per open container
    size_t row = static_cast<size_t>(-1);     // index of the record being read
    auto depth = [&] { return open.size(); };
    Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                if (depth() == 1) ++row;
                open.emplace_back();
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!open.empty()) open.pop_back();
                break;
            case Json::parse_event_t::value:
                if (depth() == 1) ++row;  // an element that is not a container
                break;
            case Json::parse_event_t::key:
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
        return Json::parse(text, watch);
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

}  // namespace kv::runtime
