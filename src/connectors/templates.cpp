#include "connectors/templates.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>

#include "base/local_days.h"
#include "base/unicode.h"
#include "integrations/notion_client.h"

namespace kv::connectors {
namespace {

constexpr size_t kFlattenElements = 50;
constexpr int64_t kSecondsLimit = 100'000'000'000;
constexpr int64_t kDayMs = 86'400'000;

std::string utc_time_text(int64_t ms) {
    const auto seconds = static_cast<std::time_t>(ms / 1'000);
    std::tm tm{};
    if (!::gmtime_r(&seconds, &tm)) return {};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A decimal integer with an optional leading "+" (and "-" when `sign` allows it).
std::optional<int64_t> whole_number(std::string_view text, bool minus_allowed) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    else if (!minus_allowed && !text.empty() && text.front() == '-')
        return std::nullopt;
    if (text.empty() || (text.front() == '-' && text.size() == 1)) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Plain values give their text; containers give nothing (the caller recurses).
bool is_container(const json::Value& v) {
    return v.is_array() || v.is_object();
}

}  // namespace

Globals make_globals(const std::optional<std::string>& secret, int64_t since, int64_t now_ms) {
    Globals globals;
    globals["secret"] = secret.value_or("");
    globals["since"] = fmt::format("{}", since);
    globals["since_iso"] = since < 1 ? std::string() : utc_time_text(since);
    globals["since_date"] = since < 1 ? std::string() : base::local_day(since);
    globals["today"] = base::local_day(now_ms);
    globals["yesterday"] = base::local_day(now_ms - kDayMs);
    return globals;
}

std::string render(std::string_view text, const json::Value& item, const Globals& globals) {
    std::string out;
    out.reserve(text.size());
    while (true) {
        const size_t open = text.find("{{");
        if (open == std::string_view::npos) {
            out += text;
            return out;
        }
        out += text.substr(0, open);
        const size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos) {
            out += text.substr(open);
            return out;
        }
        const std::string_view name = base::trim(text.substr(open + 2, close - open - 2));
        if (auto global = globals.find(name); global != globals.end())
            out += global->second;
        else
            out += value_text(lookup_path(item, name));
        text.remove_prefix(close + 2);
    }
}

json::Value render_value(const json::Value& value, const Globals& globals) {
    static const json::Value no_item;
    if (value.is_string()) return render(value.get_ref<const std::string&>(), no_item, globals);
    if (value.is_array()) {
        json::Value out = json::Value::array();
        for (const json::Value& element : value) out.push_back(render_value(element, globals));
        return out;
    }
    if (value.is_object()) {
        json::Value out = json::Value::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = render_value(it.value(), globals);
        return out;
    }
    return value;
}

namespace {

const json::Value* find_path(const json::Value& value, std::string_view path) {
    const json::Value* at = &value;
    while (!path.empty()) {
        const size_t dot = path.find('.');
        const std::string_view segment = path.substr(0, dot);
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
        if (segment.empty()) continue;
        if (at->is_object()) {
            auto member = at->find(std::string(segment));
            if (member == at->end()) return nullptr;
            at = &*member;
        } else if (at->is_array()) {
            std::string_view digits = segment;
            if (digits.front() == '+') digits.remove_prefix(1);
            uint64_t index = 0;
            auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), index);
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
                index >= at->size())
                return nullptr;
            at = &(*at)[static_cast<size_t>(index)];
        } else {
            return nullptr;
        }
    }
    return at;
}

}  // namespace

json::Value lookup_path(const json::Value& value, std::string_view path) {
    const json::Value* found = find_path(value, path);
    return found ? *found : json::Value();
}

std::vector<json::Value> select_items(const json::Value& value, std::string_view path) {
    path = base::trim(path);
    while (!path.empty() && path.front() == '$') path.remove_prefix(1);
    while (!path.empty() && path.front() == '.') path.remove_prefix(1);
    if (path.empty()) {
        if (value.is_array()) return std::vector<json::Value>(value.begin(), value.end());
        return {value};
    }
    std::vector<const json::Value*> current{&value};
    while (true) {
        const size_t dot = path.find('.');
        std::string_view segment = path.substr(0, dot);
        const bool spread = segment.ends_with("[*]");
        if (spread) segment.remove_suffix(3);
        std::vector<const json::Value*> next;
        for (const json::Value* v : current) {
            const json::Value* found = segment.empty() ? v : find_path(*v, segment);
            if (!found) continue;
            if (spread) {
                if (found->is_array())
                    for (const json::Value& element : *found) next.push_back(&element);
            } else if (!found->is_null()) {
                next.push_back(found);
            }
        }
        current = std::move(next);
        if (dot == std::string_view::npos) break;
        path.remove_prefix(dot + 1);
    }
    if (current.size() == 1 && current.front()->is_array())
        return std::vector<json::Value>(current.front()->begin(), current.front()->end());
    std::vector<json::Value> items;
    items.reserve(current.size());
    for (const json::Value* v : current) items.push_back(*v);
    return items;
}

std::string value_text(const json::Value& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get_ref<const std::string&>();
    if (is_container(value)) return key_value_lines(value);
    return value.dump();
}

void flatten_lines(const json::Value& value, const std::string& prefix,
                   std::vector<std::string>& lines) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            flatten_lines(it.value(), prefix.empty() ? it.key() : prefix + "." + it.key(), lines);
        return;
    }
    if (value.is_array()) {
        bool nested = false;
        for (const json::Value& element : value) nested = nested || is_container(element);
        if (nested) {
            for (size_t i = 0; i < value.size() && i < kFlattenElements; ++i)
                flatten_lines(value[i], fmt::format("{}[{}]", prefix, i), lines);
            return;
        }
        std::string joined;
        for (size_t i = 0; i < value.size(); ++i) {
            if (i > 0) joined += ", ";
            joined += value_text(value[i]);
        }
        lines.push_back(fmt::format("{}: {}", prefix, joined));
        return;
    }
    const std::string text = value_text(value);
    lines.push_back(prefix.empty() ? text : fmt::format("{}: {}", prefix, text));
}

std::string key_value_lines(const json::Value& value) {
    std::vector<std::string> lines;
    flatten_lines(value, std::string(), lines);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::optional<int64_t> parse_item_time(std::string_view text) {
    text = base::trim(text);
    if (text.empty()) return std::nullopt;
    if (auto n = whole_number(text, true)) {
        if (*n > kSecondsLimit) return *n;
        // Seconds far in the past do not fit milliseconds: no readable time, never a wrapped one.
        int64_t ms = 0;
        if (__builtin_mul_overflow(*n, int64_t{1'000}, &ms)) return std::nullopt;
        return ms;
    }
    bool all_digits = text.size() > 1 || (text != "+" && text != "-");
    for (size_t i = (text.front() == '+' || text.front() == '-') ? 1 : 0; i < text.size(); ++i)
        all_digits = all_digits && text[i] >= '0' && text[i] <= '9';
    if (all_digits) return std::nullopt;  // digits beyond 64 bits
    if (base::char_count(text) == 10)
        return integrations::parse_iso_time(std::string(text) + "T00:00:00Z");
    return integrations::parse_iso_time(text);
}

}  // namespace kv::connectors
