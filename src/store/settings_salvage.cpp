// The stored Settings document read as far as it reads (store/settings_salvage.h).
#include "store/settings_salvage.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <span>
#include <utility>

#include "base/lock.h"
#include "json/record_each.h"

namespace kv::store {
namespace {

constexpr std::string_view kTheDefault = "the default";

// A key given twice: the top-level field whose value holds it (empty in the array form), and
// the key itself.
struct Repeat {
    std::string field;
    std::string key;
};

// The document as a parsed value, which keeps the later value of a repeated key, with the
// repeats it held at any depth; none when the text is not JSON.
std::optional<json::Value> parse_noting_repeats(std::string_view text,
                                                std::vector<Repeat>& repeats) {
    using Event = json::Value::parse_event_t;
    std::vector<std::optional<std::set<std::string>>>
        open;  // the keys of each open object; arrays: none
    std::string field;
    json::Value::parser_callback_t note = [&](int, Event event, json::Value& parsed) {
        switch (event) {
            case Event::object_start:
                open.emplace_back(std::set<std::string>());
                break;
            case Event::array_start:
                open.emplace_back(std::nullopt);
                break;
            case Event::object_end:
            case Event::array_end:
                if (!open.empty()) open.pop_back();
                break;
            case Event::key: {
                const std::string& key = parsed.get_ref<const std::string&>();
                if (open.size() == 1 && open.back()) field = key;
                if (!open.empty() && open.back() && !open.back()->insert(key).second)
                    repeats.push_back({open.size() == 1 ? key : field, key});
                break;
            }
            case Event::value:
                break;
        }
        return true;
    };
    json::Value value = json::Value::parse(text.begin(), text.end(), note, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// A record's lists of texts, which keep their text entries when another entry does not read.
template <class R>
using TextLists = std::span<const std::pair<std::string_view, std::vector<std::string> R::*>>;

constexpr std::array<std::pair<std::string_view, std::vector<std::string> Settings::*>, 6>
    kSettingsLists{{
        {"excludedApps", &Settings::excludedApps},
        {"excludedUrlPatterns", &Settings::excludedUrlPatterns},
        {"indexFolders", &Settings::indexFolders},
        {"purposeHow", &Settings::purposeHow},
        {"workApps", &Settings::workApps},
        {"workUrlPatterns", &Settings::workUrlPatterns},
    }};

constexpr std::array<std::pair<std::string_view, std::vector<std::string> CapturePolicy::*>, 4>
    kPolicyLists{{
        {"requiredApps", &CapturePolicy::requiredApps},
        {"requiredUrlPatterns", &CapturePolicy::requiredUrlPatterns},
        {"forbiddenApps", &CapturePolicy::forbiddenApps},
        {"forbiddenUrlPatterns", &CapturePolicy::forbiddenUrlPatterns},
    }};

// The value of the field `key` in an object or, by its position, in an array.
template <class R>
const json::Value* value_of(const json::Value& in, std::string_view key) {
    if (in.is_object()) {
        auto it = in.find(key);
        return it == in.end() ? nullptr : &*it;
    }
    std::optional<size_t> index = R::json_record().find(key);
    return index && *index < in.size() ? &in[*index] : nullptr;
}

// Reads `in` into `out` field by field; each field that keeps less than it was given is one
// fault, its key after `prefix`. A list of texts keeps the entries that are texts.
template <class R>
void salvage_record(
    const json::Value& in, R& out, TextLists<R> lists, std::string_view prefix,
    std::vector<SettingsFault>& faults,
    const std::function<bool(const json::FieldFault&, const json::Value*)>& nested = {}) {
    std::vector<json::FieldFault> missed;
    json::read_each(in, out, missed);
    for (json::FieldFault& miss : missed) {
        const json::Value* given = miss.key.empty() ? nullptr : value_of<R>(in, miss.key);
        if (nested && nested(miss, given)) continue;
        // An empty key: elements past the last field, which are passed over.
        SettingsFault fault{
            fmt::format("{}{}", prefix, miss.key), std::move(miss.error),
            miss.key.empty() ? "the elements before them" : std::string(kTheDefault)};
        for (const auto& [key, member] : lists) {
            if (key != miss.key || !given || !given->is_array()) continue;
            std::vector<std::string> texts;
            for (const json::Value& entry : *given)
                if (entry.is_string()) texts.push_back(entry.get<std::string>());
            fault.kept = fmt::format("{} of {} entries", texts.size(), given->size());
            out.*member = std::move(texts);
        }
        faults.push_back(std::move(fault));
    }
}

// Where the JSON value that starts at `at` ends: after its closing bracket or quote, or at the
// next comma or closing bracket of the level it is on; text.size() when the text ends first.
size_t value_end(std::string_view text, size_t at) {
    int depth = 0;
    for (size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            if (i >= text.size()) return text.size();
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return i;
            --depth;
        } else if (c == ',' && depth == 0) {
            return i;
        }
    }
    return text.size();
}

// A document that is not JSON as a whole (a member cut off or broken at its end, a stray
// comma): the top-level members that parse on their own, as one object; none when the text does
// not open an object or no member parses. The privacy lists must not be lost for the fault of
// another member.
std::optional<std::string> members_that_parse(std::string_view text) {
    size_t i = text.find_first_not_of(" \t\r\n");
    if (i == std::string_view::npos || text[i] != '{') return std::nullopt;
    std::string kept;
    for (++i; i < text.size();) {
        const size_t start = text.find_first_not_of(" \t\r\n,", i);
        if (start == std::string_view::npos || text[start] != '"') break;
        size_t end = start + 1;  // past the key's closing quote
        for (; end < text.size() && text[end] != '"'; ++end)
            if (text[end] == '\\') ++end;
        end = text.find(':', end);
        if (end == std::string_view::npos) break;
        end = value_end(text, end + 1);
        const std::string member(text.substr(start, end - start));
        if (json::Value::accept("{" + member + "}")) kept += (kept.empty() ? "" : ",") + member;
        i = end + 1;
    }
    if (kept.empty()) return std::nullopt;
    return "{" + kept + "}";
}

}  // namespace

SalvagedSettings salvage_settings_text(std::string_view text) {
    Result<Settings> whole = Settings::from_json_text(text);
    if (whole) return {std::move(*whole), {}, {}};
    std::vector<Repeat> repeats;
    std::optional<json::Value> value = parse_noting_repeats(text, repeats);
    std::vector<SettingsFault> document;
    if (!value || (!value->is_object() && !value->is_array())) {
        if (auto members = members_that_parse(text)) {
            value = parse_noting_repeats(*members, repeats);
            if (value) document.push_back({"", whole.error(), "the members that read"});
        }
    }
    if (!value || (!value->is_object() && !value->is_array()))
        return {Settings::defaults(), {{"", std::move(whole).error(), "the defaults"}}, {}};

    SalvagedSettings out{Settings::defaults(), std::move(document), {}};
    if (value->is_object()) {
        for (auto it = value->begin(); it != value->end(); ++it)
            out.parsed_members.push_back(it.key());
    } else {
        const auto fields = Settings::json_record().fields();
        for (size_t i = 0; i < fields.size() && i < value->size(); ++i)
            out.parsed_members.emplace_back(fields[i].key);
    }
    // A policy that does not read whole keeps the members that do: its forbidden lists are
    // the organisation's never-capture lists.
    auto policy = [&](const json::FieldFault& miss, const json::Value* given) {
        if (miss.key != "capturePolicy" || !given || (!given->is_object() && !given->is_array()))
            return false;
        CapturePolicy kept = CapturePolicy::defaults();
        salvage_record<CapturePolicy>(*given, kept, kPolicyLists, "capturePolicy.", out.faults);
        out.settings.capturePolicy = std::move(kept);
        return true;
    };
    salvage_record<Settings>(*value, out.settings, kSettingsLists, "", out.faults, policy);
    for (Repeat& repeat : repeats) {
        // Only what the strict reading refuses: not a repeat inside an unknown key's value, nor
        // a repeated weight, which the map reads as its later value either way.
        if (!Settings::json_record().find(repeat.field)) continue;
        if (repeat.field == "signalWeights" && repeat.key != repeat.field) continue;
        out.faults.push_back(
            {std::move(repeat.field), json::duplicate_field(repeat.key), "the later value"});
    }
    // The two readings differ on something that names no field: say what the first one found.
    if (out.faults.empty()) out.faults.push_back({"", std::move(whole).error(), "what reads"});
    return out;
}

std::optional<std::string> privacy_lists_lost(std::string_view text, const SalvagedSettings& read) {
    if (read.faults.empty()) return std::nullopt;
    for (std::string_view key :
         std::array<std::string_view, 2>{"excludedApps", "excludedUrlPatterns"}) {
        // A list that kept its texts lost no program (its other entries were no names at all);
        // one that is there but fell back to its default lost them all.
        for (const SettingsFault& fault : read.faults)
            if (fault.key == key && !fault.kept.ends_with(" entries"))
                return fmt::format("field `{}`: {}", fault.key, fault.error);
        // Named in the text but not parsed: lost with the member around it. One that parsed was
        // read, empty as the program writes it or not.
        if (text.find(fmt::format("\"{}\"", key)) != std::string_view::npos &&
            std::ranges::find(read.parsed_members, key) == read.parsed_members.end())
            return fmt::format("field `{}` could not be read", key);
    }
    return std::nullopt;
}

std::optional<std::string> fallen_back_fields(const SalvagedSettings& read) {
    std::vector<std::string> keys;
    bool part = false;  // members of a document that was not JSON as a whole were lost
    for (const SettingsFault& fault : read.faults) {
        if (fault.key.empty() && fault.kept == "the defaults") return "the whole document";
        if (fault.key.empty()) {
            part = true;
        } else if (std::ranges::find(keys, fault.key) == keys.end()) {
            keys.push_back(fault.key);
        }
    }
    std::string named;
    for (const std::string& key : keys)
        named += fmt::format("{}`{}`", named.empty() ? "" : ", ", key);
    const std::string fields =
        keys.empty() ? "" : fmt::format("{} {}", keys.size() == 1 ? "field" : "fields", named);
    if (part) return fields.empty() ? "part of the document" : "part of the document and " + fields;
    if (fields.empty()) return std::nullopt;
    return fields;
}

std::string hide_secret_values(std::string_view text) {
    std::string out(text);
    for (std::string_view key :
         std::array<std::string_view, 2>{"\"testerToken\"", "\"notionParentPage\""}) {
        for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
            size_t i = out.find_first_not_of(" \t\r\n", at + key.size());
            if (i == std::string::npos || out[i] != ':') continue;
            i = out.find_first_not_of(" \t\r\n", i + 1);
            if (i == std::string::npos) break;
            // The value to the next comma or bracket of its level, or to the end of the text.
            const size_t end = value_end(out, i);
            out.replace(i, end - i, "\"(set)\"");
        }
    }
    return out;
}

namespace {

base::Guarded<std::optional<std::string>>& lost_lists() {
    static base::Guarded<std::optional<std::string>> why;
    return why;
}

}  // namespace

std::optional<std::string> lost_privacy_lists() {
    return *base::lock(lost_lists());
}

void note_lost_privacy_lists(std::optional<std::string> why) {
    *base::lock(lost_lists()) = std::move(why);
}

namespace {

base::Guarded<std::optional<std::string>>& fallbacks() {
    static base::Guarded<std::optional<std::string>> fields;
    return fields;
}

}  // namespace

std::optional<std::string> settings_fallbacks() {
    return *base::lock(fallbacks());
}

void note_settings_fallbacks(std::optional<std::string> fields) {
    *base::lock(fallbacks()) = std::move(fields);
}

}  // namespace kv::store
