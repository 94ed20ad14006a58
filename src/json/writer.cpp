#include "json/writer.h"

#include <fmt/format.h>

#include <cmath>

#include "json/number_text.h"
#include "json/utf8.h"

namespace kv::json {

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        // A run of bytes that go out as they are, appended at once.
        size_t run = i;
        while (run < text.size()) {
            auto b = static_cast<unsigned char>(text[run]);
            if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
            ++run;
        }
        out.append(text, i, run - i);
        i = run;
        if (i == text.size()) break;
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            char32_t cp;
            size_t length = decode_utf8(text, i, cp);
            if (length == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += fmt::format("\\u{:04x}", c);
        }
        ++i;
    }
    out += '"';
}

void Writer::new_line() {
    out_ += '\n';
    out_.append(has_items_.size() * static_cast<size_t>(indent_), ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;  // the document's own value
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    if (indent_ > 0) new_line();
}

void Writer::key(std::string_view key) {
    before_value();
    append_quoted(out_, key);
    out_ += indent_ > 0 ? ": " : ":";
    after_key_ = true;
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    has_items_.push_back(false);
}

void Writer::end_object() {
    bool had_items = has_items_.back();
    has_items_.pop_back();
    if (indent_ > 0 && had_items) new_line();
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    has_items_.push_back(false);
}

void Writer::end_array() {
    bool had_items = has_items_.back();
    has_items_.pop_back();
    if (indent_ > 0 && had_items) new_line();
    out_ += ']';
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::integer(uint64_t value) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", value);
}

void Writer::integer(int64_t value) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", value);
}

void Writer::number(Finite value) {
    before_value();
    append_shortest(out_, value.value());
}

void Writer::number_or_null(double value) {
    before_value();
    if (std::isfinite(value))
        append_shortest(out_, value);
    else
        out_ += "null";
}

void Writer::string(std::string_view text) {
    before_value();
    append_quoted(out_, text);
}

}  // namespace kv::json
