#include "shell/call_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "base/utf8_lossy.h"
#include "json/text_reader.h"

namespace kv::shell {
namespace {

constexpr std::string_view kNotAnObject = "the call is not a JSON object";

// How much of an over-long call is looked at for its command's name.
constexpr size_t kNamePrefixBytes = 64 * 1024;

struct Frame {
    std::optional<std::string> cmd;
    std::optional<uint64_t> id;
    std::optional<std::string_view> args_text;  // absent or null: none
};

// Reads the call's frame; `frame` keeps what was read before any refusal.
Status read_frame(std::string_view text, Frame& frame) {
    json::TextReader in(text);
    if (in.peek() != '{') return fail(std::string(kNotAnObject));
    KV_TRY(in.open_object("a call"));
    bool seen_cmd = false;
    bool seen_id = false;
    bool seen_args = false;
    auto once = [](bool& seen, std::string_view key) -> Status {
        if (seen) return fail(fmt::format("duplicate field `{}`", key));
        seen = true;
        return ok();
    };
    bool first = true;
    for (;;) {
        auto key = KV_TRY(in.next_key(first));
        if (!key) break;
        KV_TRY(in.colon());
        if (*key == "cmd") {
            KV_TRY(once(seen_cmd, "cmd"));
            frame.cmd = KV_TRY(in.string("a command name"));
        } else if (*key == "id") {
            KV_TRY(once(seen_id, "id"));
            json::Number n = KV_TRY(in.number("a call number"));
            if (n.type == json::Number::Type::Unsigned) frame.id = n.unsigned_value;
        } else if (*key == "args") {
            KV_TRY(once(seen_args, "args"));
            if (KV_TRY(in.null())) continue;
            (void)in.peek();
            const size_t start = in.offset();
            KV_TRY(in.skip_value());
            frame.args_text = in.text_since(start);
        } else {
            KV_TRY(in.skip_value());
        }
    }
    KV_TRY(in.close_object());
    return in.finish();
}

// A name that is no command may be megabytes long: the sentence names it cut, as the log does.
std::string name_or_call(const std::optional<std::string>& cmd) {
    return cmd ? fmt::format("the arguments of {}", base::log::bounded(*cmd))
               : std::string("the arguments");
}

}  // namespace

size_t nesting_depth(std::string_view json_text) {
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < json_text.size(); ++i) {
        const char c = json_text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

CallText read_call_text(std::string_view text) {
    CallText out{.cmd = std::nullopt, .id = std::nullopt, .args = nlohmann::json::object()};
    Frame frame;
    if (text.size() > kMaxCallBytes) {
        // Refused unread: only the head is looked at, for the name and the call number.
        const std::string head = base::utf8_lossy(text.substr(0, kNamePrefixBytes));
        (void)read_frame(head, frame);
        out.cmd = frame.cmd;
        out.id = frame.id;
        out.args = fail(
            fmt::format("the call is longer than 16 MiB ({} bytes) and was not read", text.size()));
        return out;
    }
    if (!base::is_valid_utf8(text)) {
        (void)read_frame(base::utf8_lossy(text), frame);
        out.cmd = frame.cmd;
        out.id = frame.id;
        out.args = fail("the call is not valid UTF-8 text");
        return out;
    }
    Status read = read_frame(text, frame);
    out.cmd = frame.cmd;
    out.id = frame.id;
    if (!read) {
        out.args = read.error() == kNotAnObject
                       ? fail(read.error())
                       : fail(fmt::format("the call cannot be read: {}", read.error()));
        return out;
    }
    if (!frame.args_text) return out;
    if (!frame.args_text->starts_with('{')) {
        out.args = fail(fmt::format("{} are not an object", name_or_call(frame.cmd)));
        return out;
    }
    if (nesting_depth(*frame.args_text) > kMaxArgsDepth) {
        out.args = fail(fmt::format("{} are nested deeper than {} levels", name_or_call(frame.cmd),
                                    kMaxArgsDepth));
        return out;
    }
    nlohmann::json args = nlohmann::json::parse(*frame.args_text, nullptr, false);
    if (args.is_discarded())  // the strict reader took it; nothing should be left to refuse
        out.args = fail(fmt::format("{} are not JSON", name_or_call(frame.cmd)));
    else
        out.args = std::move(args);
    return out;
}

}  // namespace kv::shell
