#include "connectors/run.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "connectors/json_depth.h"
#include "json/text_reader.h"
#include "runtime/http.h"
#include "store/hash.h"

namespace kv::connectors {
namespace {

// A document from outside, refused when it nests too deep for the walks.
Result<json::Value> parse_document(std::string_view text) {
    KV_TRY(check_json_depth(text));
    json::Value value = json::Value::parse(text, nullptr, false);
    if (!value.is_discarded()) return value;
    // The strict reader names the fault and its place.
    json::TextReader reader(text);
    KV_TRY(reader.skip_value());
    KV_TRY(reader.finish());
    return fail("expected value");
}

// The address without its query and fragment, for error texts.
std::string without_query(std::string_view url) {
    return std::string(url.substr(0, url.find_first_of("?#")));
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    if (what.empty()) return text;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

Result<std::vector<json::Value>> run_http(const Spec& spec, const Globals& globals,
                                          const RunLimits& limits) {
    static const json::Value no_item;
    runtime::http::Request request;
    request.url = render(spec.url, no_item, globals);
    request.method = spec.method == "PUT" ? "PUT" : spec.method == "POST" ? "POST" : "GET";
    request.timeout = limits.http;
    for (const auto& [name, value] : spec.headers)
        request.header(name, render(value, no_item, globals));
    if (spec.body && !spec.body->value.is_null())
        request.json_body(render_value(spec.body->value, globals).dump());
    const auto scrub_url = [&](std::string text) {
        return replace_all(std::move(text), request.url, without_query(request.url));
    };
    auto response = runtime::http::send(request);
    if (!response) return fail(scrub_url(response.error()));
    if (response->status() >= 400) return fail(fmt::format("HTTP {}", response->status()));
    auto body = response->read_all(kOutputCap);
    if (!body) return fail(scrub_url(body.error()));
    auto document = parse_document(*body);
    if (!document) return fail(fmt::format("not JSON: {}", document.error()));
    return select_items(*document, spec.items);
}

std::string exit_text(const platform::ExitStatus& status) {
    if (status.signal != 0) return status.describe();
    const auto code = static_cast<uint32_t>(status.code);
    if (code & 0x8000'0000u) return fmt::format("exit code: {:#x}", code);
    return fmt::format("exit code: {}", status.code);
}

Result<std::vector<json::Value>> run_script_kind(const Spec& spec,
                                                 const std::optional<std::string>& secret,
                                                 const Globals& globals, const RunLimits& limits) {
    static const json::Value no_item;
    if (base::is_blank(spec.command)) return fail("script connector needs \"command\"");
    std::vector<std::string> argv{spec.command};
    for (const std::string& arg : spec.args) argv.push_back(render(arg, no_item, globals));
    const std::vector<std::pair<std::string, std::string>> env{
        {"KOVALUNE_SINCE", globals.at("since")},
        {"KOVALUNE_SECRET", secret.value_or("")},
    };
    ScriptOutput output = KV_TRY(run_script(argv, env, limits.script));
    if (!output.status.success()) {
        const std::string err = base::utf8_lossy(output.err);
        return fail(fmt::format("script exited with {}: {}", exit_text(output.status),
                                base::first_chars(err, kStderrChars)));
    }
    const std::string text = base::utf8_lossy(output.out);
    const std::string_view trimmed = base::trim(text);
    if (auto document = parse_document(trimmed); document)
        return select_items(*document, spec.items);
    std::vector<json::Value> values;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (base::is_blank(line)) continue;
        if (auto value = parse_document(line); value) values.push_back(std::move(*value));
    }
    return values;
}

Result<std::vector<json::Value>> run_mcp(const Spec& spec, const Globals& globals,
                                         const RunLimits& limits) {
    if (base::is_blank(spec.command) || base::is_blank(spec.tool))
        return fail("mcp connector needs \"command\" and \"tool\"");
    const json::Value arguments = render_value(spec.arguments.value, globals);
    std::string text =
        KV_TRY(mcp::call_tool(spec.command, spec.args, spec.tool, arguments, limits.mcp));
    if (auto document = parse_document(text);
        document && (document->is_array() || document->is_object()))
        return select_items(*document, spec.items);
    const std::string& today = globals.at("today");
    json::Value one = {
        {"id", fmt::format("{}-{}", spec.tool, today)},
        {"title", fmt::format("{} \u00b7 {}", spec.name, today)},
        {"body", std::move(text)},
    };
    return std::vector<json::Value>{std::move(one)};
}

std::string clean_id(std::string_view text) {
    std::string id;
    size_t chars = 0;
    for (size_t at = 0; at < text.size() && chars < kMaxIdChars; ++chars) {
        const size_t start = at;
        const char32_t c = base::next_char(text, at);
        if (c == '-' || c == '.' || c == '_' ||
            (c != base::kReplacementChar && base::is_letter_or_digit(c)))
            id.append(text.substr(start, at - start));
        else
            id += '_';
    }
    return id;
}

}  // namespace

std::vector<Item> map_items(const Spec& spec, const std::vector<json::Value>& values,
                            const Globals& globals) {
    std::vector<Item> items;
    items.reserve(std::min(values.size(), kMaxItems));
    for (size_t index = 0; index < values.size() && index < kMaxItems; ++index) {
        const json::Value& value = values[index];
        const std::string id = render(spec.item_id, value, globals);
        const std::string title = render(spec.item_title, value, globals);
        std::string body = render(spec.item_body, value, globals);
        const std::string time = render(spec.item_time, value, globals);
        Item item;
        item.url = render(spec.item_url, value, globals);
        if (base::is_blank(body)) body = key_value_lines(value);
        std::string full_title = title;
        if (base::is_blank(title)) {
            std::string_view first = std::string_view(body).substr(0, body.find('\n'));
            if (first.ends_with('\r')) first.remove_suffix(1);
            full_title = body.empty() ? std::string("Item")
                                      : std::string(base::first_chars(first, kFallbackTitleChars));
        }
        const std::string id_text =
            base::is_blank(id)
                ? fmt::format("{}-{}", store::sha256_hex(full_title + "\n" + body), index)
                : id;
        item.id = clean_id(id_text);
        item.title = std::string(base::trim(full_title));
        item.body = std::string(base::trim(body));
        item.time = parse_item_time(time).value_or(0);
        items.push_back(std::move(item));
    }
    return items;
}

std::string scrub_secret(std::string text, const std::optional<std::string>& secret) {
    if (!secret || secret->empty()) return text;
    return replace_all(std::move(text), *secret, "(secret)");
}

Result<std::vector<Item>> run(const Spec& spec, const std::optional<std::string>& secret,
                              int64_t since, int64_t now_ms, const RunLimits& limits) {
    const Globals globals = make_globals(secret, since, now_ms);
    Result<std::vector<json::Value>> values = fail("unknown kind");
    if (spec.kind == "mcp")
        values = run_mcp(spec, globals, limits);
    else if (spec.kind == "script")
        values = run_script_kind(spec, secret, globals, limits);
    else if (spec.kind == "http")
        values = run_http(spec, globals, limits);
    if (!values) return fail(scrub_secret(values.error(), secret));
    return map_items(spec, *values, globals);
}

}  // namespace kv::connectors
