#include "integrations/notion_client.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <utility>

#include "base/local_days.h"
#include "base/unicode.h"
#include "integrations/notion_blocks.h"
#include "integrations/service_address.h"

namespace kv::integrations {
namespace {

namespace http = runtime::http;
using json::Value;

constexpr std::chrono::seconds kRequestTimeout{30};
constexpr int kDeepestLevel = 3;
constexpr size_t kMostAnswerBytes = 64u << 20;

// The answer of one request: its JSON, "Notion: {}" for a transport failure or an error
// status, or the JSON reader's text for a body that is not JSON. `status` tells the caller
// which status refused it (0 for a transport failure).
struct Failure {
    long status = 0;
    std::string text;
};

std::expected<Value, Failure> call(const http::Request& request) {
    auto response = http::send(request);
    if (!response) return std::unexpected(Failure{0, fmt::format("Notion: {}", response.error())});
    if (response->status() >= 400) {
        return std::unexpected(Failure{
            response->status(),
            fmt::format("Notion: {} answered with status {}", request.url, response->status())});
    }
    auto body = response->read_all(kMostAnswerBytes);
    if (!body) return std::unexpected(Failure{0, fmt::format("Notion: {}", body.error())});
    try {
        return Value::parse(*body);
    } catch (const Value::exception& error) {
        return std::unexpected(Failure{0, error.what()});
    }
}

Result<Value> call_json(const http::Request& request) {
    auto answer = call(request);
    if (!answer) return fail(std::move(answer.error().text));
    return std::move(*answer);
}

const Value* member(const Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const Value& object, const char* key) {
    const Value* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

bool true_member(const Value& object, const char* key) {
    const Value* value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

const Value& results(const Value& answer) {
    static const Value none = Value::array();
    const Value* list = member(answer, "results");
    return list && list->is_array() ? *list : none;
}

// The first property (in ascending name order) of type "title", as plain text.
std::string page_title(const Value& page) {
    const Value* properties = member(page, "properties");
    if (properties && properties->is_object()) {
        for (const auto& [name, property] : properties->items()) {
            if (string_member(property, "type") != "title") continue;
            const Value* title = member(property, "title");
            std::string text = title ? notion_plain_text(*title) : std::string();
            return text.empty() ? std::string("Untitled") : text;
        }
    }
    return "Untitled";
}

std::string_view block_prefix(std::string_view kind) {
    static constexpr std::array kListKinds{std::string_view("to_do"),
                                           std::string_view("bulleted_list_item"),
                                           std::string_view("numbered_list_item")};
    for (std::string_view list : kListKinds)
        if (kind == list) return "- ";
    if (kind == "heading_1" || kind == "heading_2" || kind == "heading_3") return "# ";
    return "";
}

// A decimal integer that fills the whole text, with an optional leading "+" (or "-").
std::optional<int64_t> whole_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Seconds east of UTC of an offset "+hh:mm", "+hhmm" or "+hh" (sign included); none when it
// is not one of those.
std::optional<int64_t> offset_seconds(std::string_view zone) {
    if (zone.size() < 3) return std::nullopt;
    const int64_t sign = zone.front() == '-' ? -1 : 1;
    std::string digits;
    for (char c : zone.substr(1)) {
        if (c == ':') continue;
        if (c < '0' || c > '9') return std::nullopt;
        digits += c;
    }
    if (digits.size() != 2 && digits.size() != 4) return std::nullopt;
    const int64_t hours = (digits[0] - '0') * 10 + (digits[1] - '0');
    const int64_t minutes = digits.size() == 4 ? (digits[2] - '0') * 10 + (digits[3] - '0') : 0;
    return sign * (hours * 3'600 + minutes * 60);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        pieces.push_back(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

}  // namespace

http::Request notion_request(std::string_view method, std::string_view path,
                             std::string_view token) {
    http::Request request;
    request.method = method == "POST" ? "POST" : "GET";
    request.url = service_base(kNotionApiVariable, kNotionApi) + std::string(path);
    request.header("Authorization", fmt::format("Bearer {}", token));
    request.header("Notion-Version", std::string(kNotionVersion));
    request.timeout = kRequestTimeout;
    return request;
}

std::string notion_plain_text(const Value& rich_text) {
    std::string text;
    if (!rich_text.is_array()) return text;
    for (const Value& piece : rich_text)
        if (auto plain = string_member(piece, "plain_text")) text += *plain;
    return text;
}

Result<std::vector<NotionPage>> notion_search_pages(std::string_view token) {
    std::vector<NotionPage> pages;
    std::optional<std::string> cursor;
    for (;;) {
        Value body = {{"filter", {{"property", "object"}, {"value", "page"}}},
                      {"sort", {{"direction", "descending"}, {"timestamp", "last_edited_time"}}},
                      {"page_size", 100}};
        if (cursor) body["start_cursor"] = *cursor;
        http::Request request = notion_request("POST", "/search", token);
        request.json_body(body.dump());
        const Value answer = KV_TRY(call_json(request));
        for (const Value& found : results(answer)) {
            NotionPage page;
            if (auto edited = string_member(found, "last_edited_time"))
                page.last_edited = parse_iso_time(*edited).value_or(0);
            page.id = string_member(found, "id").value_or("");
            page.title = page_title(found);
            pages.push_back(std::move(page));
        }
        cursor = string_member(answer, "next_cursor");
        if (!true_member(answer, "has_more") || !cursor || pages.size() >= kMostNotionPages)
            return pages;
    }
}

Status notion_page_text(std::string_view token, std::string_view block_id, int depth,
                        std::string& text) {
    if (depth >= kDeepestLevel || text.size() > kPageTextBudget) return {};
    std::optional<std::string> cursor;
    for (;;) {
        const std::string path =
            cursor ? fmt::format("/blocks/{}/children?page_size=100&start_cursor={}", block_id,
                                 *cursor)
                   : fmt::format("/blocks/{}/children?page_size=100", block_id);
        const Value answer = KV_TRY(call_json(notion_request("GET", path, token)));
        for (const Value& block : results(answer)) {
            const std::string kind = string_member(block, "type").value_or("");
            std::string line;
            if (const Value* inner = kind.empty() ? nullptr : member(block, kind.c_str())) {
                if (const Value* rich = member(*inner, "rich_text"))
                    line = std::string(base::trim(notion_plain_text(*rich)));
            }
            if (!line.empty()) text += fmt::format("{}{}\n", block_prefix(kind), line);
            if (true_member(block, "has_children")) {
                if (auto child = string_member(block, "id"))
                    KV_TRY(notion_page_text(token, *child, depth + 1, text));
            }
        }
        cursor = string_member(answer, "next_cursor");
        if (!true_member(answer, "has_more") || !cursor) return {};
    }
}

Result<std::string> notion_workspace(std::string_view token) {
    auto answer = call(notion_request("GET", "/users/me", token));
    if (!answer) {
        if (answer.error().status == 401) return fail(std::string(kTokenRefused));
        return fail(std::move(answer.error().text));
    }
    if (const Value* bot = member(*answer, "bot")) {
        if (auto name = string_member(*bot, "workspace_name"); name && !name->empty()) return *name;
    }
    return string_member(*answer, "name").value_or("");
}

Result<std::string> notion_create_page(std::string_view token, std::string_view parent_id,
                                       std::string_view title, std::string_view text) {
    Value children = Value::array();
    for (Value& block : paragraph_blocks(text)) children.push_back(std::move(block));
    const Value body = {
        {"parent", {{"page_id", std::string(parent_id)}}},
        {"properties",
         {{"title",
           {{"title",
             Value::array({{{"type", "text"}, {"text", {{"content", std::string(title)}}}}})}}}}},
        {"children", std::move(children)}};
    http::Request request = notion_request("POST", "/pages", token);
    request.json_body(body.dump());
    const Value answer = KV_TRY(call_json(request));
    auto url = string_member(answer, "url");
    if (!url) return fail(std::string(kNoPageReturned));
    return *url;
}

std::optional<int64_t> parse_iso_time(std::string_view text) {
    const size_t t = text.find('T');
    if (t == std::string_view::npos) return std::nullopt;
    const std::vector<std::string_view> date = split(text.substr(0, t), '-');
    if (date.size() < 3) return std::nullopt;
    const auto year = whole_number(date[0]);
    const auto month = whole_number(date[1]);
    const auto day = whole_number(date[2]);
    if (!year || !month || !day) return std::nullopt;

    std::string_view rest = text.substr(t + 1);
    const size_t zone_at = rest.find_first_of("Z+-");
    const std::string_view clock = rest.substr(0, zone_at);
    int64_t offset = 0;
    if (zone_at != std::string_view::npos && rest[zone_at] != 'Z') {
        // An offset that cannot be read leaves the clock as UTC.
        offset = offset_seconds(rest.substr(zone_at)).value_or(0);
    }
    const std::vector<std::string_view> parts = split(clock, ':');
    if (parts.size() < 2) return std::nullopt;
    const auto hour = whole_number(parts[0]);
    const auto minute = whole_number(parts[1]);
    if (!hour || !minute) return std::nullopt;
    int64_t seconds = 0;
    if (parts.size() > 2)
        seconds = whole_number(parts[2].substr(0, parts[2].find('.'))).value_or(0);
    // Fields carry over, but what lies outside a 64-bit count of milliseconds is no time at
    // all: a date field that large (beyond any representable day) is refused before the day
    // count is taken, and every step after it is checked rather than left to wrap.
    constexpr int64_t kFieldLimit = 1'000'000'000'000;
    for (int64_t field : {*year, *month, *day})
        if (field > kFieldLimit || field < -kFieldLimit) return std::nullopt;
    const int64_t days = base::days_from_civil(*year, *month, *day);
    int64_t total = 0;
    int64_t part = 0;
    if (__builtin_mul_overflow(days, int64_t{86'400}, &total)) return std::nullopt;
    for (const auto& [count, unit] :
         {std::pair{*hour, int64_t{3'600}}, std::pair{*minute, int64_t{60}},
          std::pair{seconds, int64_t{1}}}) {
        if (__builtin_mul_overflow(count, unit, &part) ||
            __builtin_add_overflow(total, part, &total))
            return std::nullopt;
    }
    if (__builtin_sub_overflow(total, offset, &total) ||
        __builtin_mul_overflow(total, int64_t{1'000}, &total))
        return std::nullopt;
    return total;
}

std::optional<std::string> notion_page_id(std::string_view text) {
    text = base::trim(text);
    if (const size_t slash = text.rfind('/'); slash != std::string_view::npos)
        text = text.substr(slash + 1);
    text = text.substr(0, text.find_first_of("#?"));
    std::string digits;
    for (char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) digits += c;
    if (digits.size() < 32) return std::nullopt;
    digits.erase(0, digits.size() - 32);
    return fmt::format("{}-{}-{}-{}-{}", digits.substr(0, 8), digits.substr(8, 4),
                       digits.substr(12, 4), digits.substr(16, 4), digits.substr(20));
}

}  // namespace kv::integrations
