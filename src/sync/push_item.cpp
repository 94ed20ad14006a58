#include "sync/push_item.h"

#include "store/hash.h"

namespace kv::sync {

std::string payload_text(const nlohmann::json& payload) {
    // nlohmann's compact form is this form: objects are sorted maps, no ASCII escaping, and
    // control characters as the short escapes or a lower-case \u00xx.
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string content_hash(const nlohmann::json& payload) {
    return text_hash(payload_text(payload));
}

std::string text_hash(std::string_view payload_text) {
    return store::sha256_hex(payload_text);
}

void PayloadWriter::separate() {
    if (!first_) text_ += ',';
    first_ = false;
}

PayloadWriter& PayloadWriter::open(char bracket) {
    separate();
    text_ += bracket;
    first_ = true;
    return *this;
}

PayloadWriter& PayloadWriter::close(char bracket) {
    text_ += bracket;
    first_ = false;
    return *this;
}

PayloadWriter& PayloadWriter::begin_object() {
    return open('{');
}
PayloadWriter& PayloadWriter::end_object() {
    return close('}');
}
PayloadWriter& PayloadWriter::begin_array() {
    return open('[');
}
PayloadWriter& PayloadWriter::end_array() {
    return close(']');
}

namespace {

// Printable ASCII other than the quotation mark and the backslash stands as itself; any other
// text goes through the JSON library's own writer, so that escapes and the replacement of
// broken UTF-8 are exactly payload_text's.
void quoted(std::string& out, std::string_view text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            out += nlohmann::json(std::string(text))
                       .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return;
        }
    out += '"';
    out += text;
    out += '"';
}

}  // namespace

PayloadWriter& PayloadWriter::key(std::string_view name) {
    separate();
    quoted(text_, name);
    text_ += ':';
    first_ = true;
    return *this;
}

PayloadWriter& PayloadWriter::string(std::string_view text) {
    separate();
    quoted(text_, text);
    gathered_ += text;
    gathered_ += '\n';
    return *this;
}

PayloadWriter& PayloadWriter::integer(int64_t value) {
    separate();
    text_ += std::to_string(value);
    return *this;
}

PayloadWriter& PayloadWriter::boolean(bool value) {
    separate();
    text_ += value ? "true" : "false";
    return *this;
}

PayloadWriter& PayloadWriter::null() {
    separate();
    text_ += "null";
    return *this;
}

PayloadWriter& PayloadWriter::optional_integer(const std::optional<int64_t>& value) {
    return value ? integer(*value) : null();
}

PayloadWriter& PayloadWriter::strings(const std::vector<std::string>& list) {
    begin_array();
    for (const std::string& text : list) string(text);
    return end_array();
}

}  // namespace kv::sync
