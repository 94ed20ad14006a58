#include "store/json_strings.h"

#include <vector>

#include "json/text_reader.h"
#include "json/writer.h"

namespace kv::store {
namespace {

// Walks the document; `on_string` gets each string value with the offsets of its text
// (quotes included) and answers true to stop.
template <class OnString>
Result<bool> walk_strings(std::string_view text, OnString&& on_string) {
    json::TextReader in(text);
    struct Open {
        bool object = false;
        bool first = true;
    };
    std::vector<Open> open;
    bool expect_value = true;
    while (true) {
        if (expect_value) {
            const std::optional<char> next = in.peek();
            if (next == '{' || next == '[') {
                KV_TRY(in.open_container("a value"));
                open.push_back({*next == '{', true});
                expect_value = false;
                continue;
            }
            if (next == '"') {
                const size_t start = in.offset();
                const std::string value = KV_TRY(in.string("a string"));
                if (on_string(value, start, in.offset())) return true;
            } else {
                KV_TRY(in.skip_value());
            }
            expect_value = false;
        }
        if (open.empty()) break;
        Open& top = open.back();
        if (top.object) {
            if (KV_TRY(in.next_key(top.first))) {
                KV_TRY(in.colon());
                expect_value = true;
                continue;
            }
            KV_TRY(in.close_object());
        } else {
            if (KV_TRY(in.next_element(top.first))) {
                expect_value = true;
                continue;
            }
            KV_TRY(in.close_array());
        }
        open.pop_back();
    }
    KV_TRY(in.finish());
    return false;
}

}  // namespace

Result<bool> any_json_string(std::string_view text,
                             const std::function<bool(const std::string&)>& visit) {
    return walk_strings(text,
                        [&](const std::string& value, size_t, size_t) { return visit(value); });
}

Result<std::string> map_json_strings(
    std::string_view text,
    const std::function<std::optional<std::string>(const std::string&)>& map) {
    std::string out;
    size_t copied = 0;  // the text up to here is in `out`
    KV_TRY(walk_strings(text, [&](const std::string& value, size_t start, size_t end) {
        if (std::optional<std::string> mapped = map(value)) {
            out.append(text.substr(copied, start - copied));
            json::append_quoted(out, *mapped);
            copied = end;
        }
        return false;
    }));
    out.append(text.substr(copied));
    return out;
}

}  // namespace kv::store
