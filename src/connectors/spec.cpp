#include "connectors/spec.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/utf8_lossy.h"
#include "connectors/json_depth.h"
#include "platform/path_check.h"

namespace kv::connectors {
namespace {

namespace fs = std::filesystem;

constexpr size_t kRequiredPositions = 3;  // id, name, kind

const auto& spec_fields() {
    static const std::array fields{
        json::field_or_initial<&Spec::id>("id"),
        json::field<&Spec::name>("name"),
        json::field<&Spec::kind>("kind"),
        json::field_or_initial<&Spec::every_minutes>("everyMinutes"),
        json::field_or_initial<&Spec::memories>("memories"),
        json::field_or_initial<&Spec::url>("url"),
        json::field_or_initial<&Spec::method>("method"),
        json::field_or_initial<&Spec::headers>("headers"),
        json::field<&Spec::body>("body"),
        json::field_or_initial<&Spec::items>("items"),
        json::field_or_initial<&Spec::command>("command"),
        json::field_or_initial<&Spec::args>("args"),
        json::field_or_initial<&Spec::tool>("tool"),
        json::field_or_initial<&Spec::arguments>("arguments"),
        json::field_or_initial<&Spec::item_id>("itemId"),
        json::field_or_initial<&Spec::item_title>("itemTitle"),
        json::field_or_initial<&Spec::item_body>("itemBody"),
        json::field_or_initial<&Spec::item_time>("itemTime"),
        json::field_or_initial<&Spec::item_url>("itemUrl"),
    };
    return fields;
}

// The same fields with defaults for the positional form, whose short arrays keep the rest;
// the object form has none, so that a missing `name` or `kind` is refused.
const json::Record<Spec>& positional_record() {
    static const json::Record<Spec> record(
        "Spec", spec_fields(), +[] { return Spec{}; });
    return record;
}

Result<Spec> parse_positional(std::string_view text) {
    json::TextReader in(text);
    Spec spec;
    KV_TRY(positional_record().read(in, spec));
    KV_TRY(in.finish());
    // Count the elements again: the short arrays that lack `name` or `kind` are refused.
    json::TextReader count(text);
    KV_TRY(count.open_array("a sequence"));
    bool first = true;
    size_t given = 0;
    while (KV_TRY(count.next_element(first))) {
        KV_TRY(count.skip_value());
        ++given;
    }
    KV_TRY(count.close_array());
    if (given < kRequiredPositions)
        return count.fail(json::invalid_length(given, "struct Spec with 19 elements"));
    return spec;
}

}  // namespace

std::string default_method() {
    return "GET";
}
std::string default_items() {
    return "$";
}
std::string default_item_id() {
    return "{{id}}";
}
std::string default_item_title() {
    return "{{title}}";
}
std::string default_item_body() {
    return "{{body}}";
}
std::string default_item_time() {
    return "{{time}}";
}
std::string default_item_url() {
    return "{{url}}";
}

const json::Record<Spec>& Spec::json_record() {
    static const json::Record<Spec> record("Spec", spec_fields());
    return record;
}

std::optional<int> Spec::field_from_name(std::string_view key) {
    auto index = json_record().find(key);
    if (!index) return std::nullopt;
    return static_cast<int>(*index);
}

fs::path connectors_dir(const fs::path& db_path) {
    fs::path parent = db_path.parent_path();
    if (parent.empty()) parent = ".";
    return parent / "connectors";
}

Result<Spec> parse_spec(std::string_view text) {
    KV_TRY(check_json_depth(text));
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' ||
                                   text[start] == '\n' || text[start] == '\r'))
        ++start;
    if (start < text.size() && text[start] == '[') return parse_positional(text);
    return json::from_text<Spec>(text);
}

namespace {

Result<std::string> read_file_text(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return fail("Is a directory (os error 21)");
    // A named pipe or a device in the folder would hold the reader for ever.
    if (Status regular = platform::check_caller_path(path, platform::PathKind::File); !regular)
        return fail(regular.error());
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const std::error_code why(errno, std::generic_category());
        return fail(fmt::format("{} (os error {})", why.message(), why.value()));
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string text = std::move(bytes).str();
    if (!base::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

// The stem and whether the entry is a connector file: extension exactly "json", the stem
// not beginning with "_" or ".".
std::optional<std::string> connector_stem(const fs::path& path) {
    const std::string file = base::utf8_lossy(path.filename().string());
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    if (std::string_view(file).substr(dot + 1) != "json") return std::nullopt;
    std::string stem = file.substr(0, dot);
    if (stem.empty() || stem.front() == '_' || stem.front() == '.') return std::nullopt;
    return stem;
}

}  // namespace

std::vector<SpecEntry> load_specs(const fs::path& dir) {
    std::vector<fs::path> paths;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });

    std::vector<SpecEntry> entries;
    for (const fs::path& path : paths) {
        std::optional<std::string> stem = connector_stem(path);
        if (!stem) continue;
        SpecEntry entry{*stem, fail("")};
        auto text = read_file_text(path);
        if (!text) {
            entry.spec = fail(text.error());
        } else if (auto spec = parse_spec(*text); !spec) {
            entry.spec = fail(spec.error());
        } else {
            spec->id = *stem;
            if (spec->kind != "http" && spec->kind != "script" && spec->kind != "mcp")
                entry.spec =
                    fail(fmt::format("kind must be http, script or mcp (got \"{}\")", spec->kind));
            else
                entry.spec = std::move(*spec);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace kv::connectors

namespace kv::json {

Status Kind<connectors::AnyJson>::read(TextReader& in, connectors::AnyJson& out) {
    (void)in.peek();
    const size_t start = in.offset();
    KV_TRY(in.skip_value());
    out.value = Value::parse(in.text_since(start), nullptr, false);
    return ok();
}

Status Kind<connectors::AnyJson>::read(const Value& in, connectors::AnyJson& out) {
    out.value = in;
    return ok();
}

void Kind<connectors::AnyJson>::write(Writer& w, const connectors::AnyJson& value) {
    // Only ever a parsed document: written back through its own members.
    const auto write_value = [&w](const auto& self, const Value& v) -> void {
        switch (v.type()) {
            case Value::value_t::object:
                w.begin_object();
                for (auto it = v.begin(); it != v.end(); ++it) {
                    w.key(it.key());
                    self(self, it.value());
                }
                w.end_object();
                break;
            case Value::value_t::array:
                w.begin_array();
                for (const Value& element : v) self(self, element);
                w.end_array();
                break;
            case Value::value_t::string:
                w.string(v.get_ref<const std::string&>());
                break;
            case Value::value_t::boolean:
                w.boolean(v.get<bool>());
                break;
            case Value::value_t::number_unsigned:
                w.integer(v.get<uint64_t>());
                break;
            case Value::value_t::number_integer:
                w.integer(v.get<int64_t>());
                break;
            case Value::value_t::number_float:
                w.number_or_null(v.get<double>());
                break;
            default:
                w.null();
                break;
        }
    };
    write_value(write_value, value.value);
}

}  // namespace kv::json
