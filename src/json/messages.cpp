#include "json/messages.h"

#include <fmt/format.h>

#include "base/log.h"
#include "json/number_text.h"
#include "json/utf8.h"

namespace kv::json {

std::string describe_bool(bool value) {
    return value ? "boolean `true`" : "boolean `false`";
}

std::string describe_number(const Number& number) {
    switch (number.type) {
        case Number::Type::Unsigned:
            return fmt::format("integer `{}`", number.unsigned_value);
        case Number::Type::Signed:
            return fmt::format("integer `{}`", number.signed_value);
        case Number::Type::Float:
            break;
    }
    return fmt::format("floating point `{}`", shortest_text(number.float_value));
}

std::string describe_string(std::string_view text) {
    // The text in double quotes with quotes, backslashes and control characters escaped, so
    // that a sentence naming it stays on one line and shows where the text ends. A text past
    // the log's bound is named by its first characters and its length, cut here where the
    // sentence is made: a caller's value may be megabytes long, and finding it in the sentence
    // afterwards would take time that grows with the square of its length.
    std::string out = "string \"";
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++chars) {
        char32_t cp;
        size_t length = decode_utf8(text, i, cp);
        if (length == 0) {
            cp = 0xFFFD;
            length = 1;
        }
        if (chars >= base::log::kValueChars) {
            i += length;
            continue;  // counted, not written
        }
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
                    out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
                else
                    append_utf8(out, cp);
        }
        i += length;
    }
    if (chars > base::log::kValueChars) out += fmt::format("… ({} characters in all)", chars);
    out += '"';
    return out;
}

bool number_of(const Value& value, Number& out) {
    switch (value.type()) {
        case Value::value_t::number_unsigned:
            out = {.type = Number::Type::Unsigned, .unsigned_value = value.get<uint64_t>()};
            return true;
        case Value::value_t::number_integer: {
            auto v = value.get<int64_t>();
            if (v >= 0)
                out = {.type = Number::Type::Unsigned, .unsigned_value = static_cast<uint64_t>(v)};
            else
                out = {.type = Number::Type::Signed, .signed_value = v};
            return true;
        }
        case Value::value_t::number_float:
            out = {.type = Number::Type::Float, .float_value = value.get<double>()};
            return true;
        default:
            return false;
    }
}

std::string describe(const Value& value) {
    Number number;
    if (number_of(value, number)) return describe_number(number);
    switch (value.type()) {
        case Value::value_t::boolean:
            return describe_bool(value.get<bool>());
        case Value::value_t::string:
            return describe_string(value.get_ref<const std::string&>());
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
        case Value::value_t::binary:
            return "byte array";
        default:
            return "null";
    }
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", base::log::bounded(key));  // a caller's key
}

std::string missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

}  // namespace kv::json
