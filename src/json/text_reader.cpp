#include "json/text_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "json/utf8.h"

namespace kv::json {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// from_chars reports both ends of the range alike; this tells an overflow (a refused number)
// from an underflow (zero). `number` is well-formed JSON number text.
bool overflows(std::string_view number) {
    size_t i = number[0] == '-' ? 1 : 0;
    int64_t integer_digits = 0;
    int64_t lead_power =
        std::numeric_limits<int64_t>::min();  // power of ten of the first non-zero digit
    for (; i < number.size() && is_digit(number[i]); ++i) {
        if (lead_power == std::numeric_limits<int64_t>::min() && number[i] != '0')
            lead_power = integer_digits;
        ++integer_digits;
    }
    if (lead_power != std::numeric_limits<int64_t>::min())
        lead_power = integer_digits - 1 - lead_power;
    if (i < number.size() && number[i] == '.') {
        int64_t place = 0;
        for (++i; i < number.size() && is_digit(number[i]); ++i) {
            --place;
            if (lead_power == std::numeric_limits<int64_t>::min() && number[i] != '0')
                lead_power = place;
        }
    }
    int64_t exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        bool negative = false;
        if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
        for (; i < number.size(); ++i)
            exponent = std::min<int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    return lead_power != std::numeric_limits<int64_t>::min() && lead_power + exponent > 0;
}

}  // namespace

std::optional<char> TextReader::peek() {
    while (at_ < text_.size()) {
        char c = text_[at_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
        ++at_;
    }
    return std::nullopt;
}

std::unexpected<Error> TextReader::fail_at(size_t index, std::string_view message) const {
    size_t line = 1;
    size_t column = 0;
    for (size_t i = 0; i < index; ++i) {
        if (text_[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return kv::fail(fmt::format("{} at line {} column {}", message, line, column));
}

std::unexpected<Error> TextReader::fail(std::string_view message) const {
    return fail_at(at_, message);
}

std::unexpected<Error> TextReader::fail_at_next(std::string_view message) const {
    return fail_at(std::min(at_ + 1, text_.size()), message);
}

std::unexpected<Error> TextReader::invalid_type(std::string_view expected) {
    std::optional<char> next = peek();
    if (!next) return fail_at_next("EOF while parsing a value");
    std::string found;
    switch (*next) {
        case 'n':
            ++at_;
            if (auto r = ident("ull"); !r) return std::unexpected(r.error());
            found = "null";
            break;
        case 't':
        case 'f': {
            auto value = boolean(expected);  // only reached with a boolean, so no recursion
            if (!value) return std::unexpected(value.error());
            found = describe_bool(*value);
            break;
        }
        case '"':
            scratch_.clear();
            if (auto r = read_string(scratch_); !r) return std::unexpected(r.error());
            found = describe_string(scratch_);
            break;
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            if (*next != '-' && !is_digit(*next)) return fail_at_next("expected value");
            auto number = read_number();
            if (!number) return std::unexpected(number.error());
            found = describe_number(*number);
    }
    return fail(json::invalid_type(found, expected));
}

Status TextReader::ident(std::string_view rest) {
    for (char expected : rest) {
        if (at_ >= text_.size()) return fail("EOF while parsing a value");
        if (text_[at_++] != expected) return fail("expected ident");
    }
    return ok();
}

Result<bool> TextReader::boolean(std::string_view expected) {
    std::optional<char> next = peek();
    if (next == 't') {
        ++at_;
        KV_TRY(ident("rue"));
        return true;
    }
    if (next == 'f') {
        ++at_;
        KV_TRY(ident("alse"));
        return false;
    }
    return invalid_type(expected);
}

Result<Number> TextReader::number(std::string_view expected) {
    std::optional<char> next = peek();
    if (next && (*next == '-' || is_digit(*next))) return read_number();
    return invalid_type(expected);
}

Result<std::string> TextReader::string(std::string_view expected) {
    if (peek() != '"') return invalid_type(expected);
    std::string out;
    KV_TRY(read_string(out));
    return out;
}

Result<bool> TextReader::null() {
    if (peek() != 'n') return false;
    ++at_;
    KV_TRY(ident("ull"));
    return true;
}

Status TextReader::open_array(std::string_view expected) {
    if (peek() != '[') return invalid_type(expected);
    ++at_;
    return ok();
}

Result<bool> TextReader::next_element(bool& first) {
    std::optional<char> next = peek();
    if (!next) return fail_at_next("EOF while parsing a list");
    if (*next == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (*next != ',') return fail_at_next("expected `,` or `]`");
    ++at_;
    next = peek();
    if (!next) return fail_at_next("EOF while parsing a value");
    if (*next == ']') return fail_at_next("trailing comma");
    return true;
}

Status TextReader::close_array() {
    std::optional<char> next = peek();
    if (!next) return fail_at_next("EOF while parsing a list");
    if (*next == ']') {
        ++at_;
        return ok();
    }
    if (*next == ',') {
        ++at_;
        if (peek() == ']') return fail_at_next("trailing comma");
    }
    return fail_at_next("trailing characters");
}

Status TextReader::open_object(std::string_view expected) {
    if (peek() != '{') return invalid_type(expected);
    ++at_;
    return ok();
}

Result<std::optional<std::string>> TextReader::next_key(bool& first) {
    std::optional<char> next = peek();
    if (!next) return fail_at_next("EOF while parsing an object");
    if (*next == '}') return std::optional<std::string>();
    if (first) {
        first = false;
    } else {
        if (*next != ',') return fail_at_next("expected `,` or `}`");
        ++at_;
        next = peek();
        if (!next) return fail_at_next("EOF while parsing a value");
        if (*next == '}') return fail_at_next("trailing comma");
    }
    if (*next != '"') return fail_at_next("key must be a string");
    std::string key;
    KV_TRY(read_string(key));
    return std::optional<std::string>(std::move(key));
}

Status TextReader::colon() {
    std::optional<char> next = peek();
    if (!next) return fail_at_next("EOF while parsing an object");
    if (*next != ':') return fail_at_next("expected `:`");
    ++at_;
    return ok();
}

Status TextReader::close_object() {
    std::optional<char> next = peek();
    if (!next) return fail_at_next("EOF while parsing an object");
    if (*next == '}') {
        ++at_;
        return ok();
    }
    if (*next == ',') return fail_at_next("trailing comma");
    return fail_at_next("trailing characters");
}

Result<char> TextReader::open_container(std::string_view expected) {
    std::optional<char> next = peek();
    if (next != '[' && next != '{') return invalid_type(expected);
    ++at_;
    return *next;
}

Status TextReader::finish() {
    if (peek()) return fail_at_next("trailing characters");
    return ok();
}

Result<Number> TextReader::read_number() {
    const size_t start = at_;
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    if (at_ >= text_.size()) return fail("EOF while parsing a value");
    const char lead = text_[at_++];
    uint64_t significand = 0;
    bool too_long = false;  // beyond u64: read as a floating point
    if (lead == '0') {
        if (at_ < text_.size() && is_digit(text_[at_])) return fail_at_next("invalid number");
    } else if (is_digit(lead)) {
        significand = static_cast<uint64_t>(lead - '0');
        for (; at_ < text_.size() && is_digit(text_[at_]); ++at_) {
            auto digit = static_cast<uint64_t>(text_[at_] - '0');
            if (significand > (std::numeric_limits<uint64_t>::max() - digit) / 10) too_long = true;
            if (!too_long) significand = significand * 10 + digit;
        }
    } else {
        return fail("invalid number");
    }
    bool is_float = too_long;
    if (at_ < text_.size() && text_[at_] == '.') {
        ++at_;
        if (at_ >= text_.size() || !is_digit(text_[at_])) return fail_at_next("invalid number");
        while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
        is_float = true;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
        ++at_;
        if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
        if (at_ >= text_.size() || !is_digit(text_[at_])) return fail_at_next("invalid number");
        while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
        is_float = true;
    }
    if (!is_float) {
        if (!negative || significand == 0)
            return Number{.type = Number::Type::Unsigned, .unsigned_value = significand};
        if (significand <= uint64_t{1} << 63)
            return Number{.type = Number::Type::Signed,
                          .signed_value = static_cast<int64_t>(0 - significand)};
        // Below the signed 64-bit range: a floating point, like any number too long for a u64.
    }
    std::string_view digits = text_.substr(start, at_ - start);
    double value = 0.0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        if (overflows(digits)) return fail("number out of range");
        value = negative ? -0.0 : 0.0;
    }
    return Number{.type = Number::Type::Float, .float_value = value};
}

Status TextReader::read_string(std::string& out) {
    ++at_;  // the opening quote
    while (true) {
        size_t run = at_;
        while (run < text_.size()) {
            auto c = static_cast<unsigned char>(text_[run]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++run;
        }
        out.append(text_, at_, run - at_);
        at_ = run;
        if (at_ >= text_.size()) return fail("EOF while parsing a string");
        auto c = static_cast<unsigned char>(text_[at_]);
        if (c == '"') {
            ++at_;
            return ok();
        }
        if (c == '\\') {
            ++at_;
            KV_TRY(read_escape(out));
        } else if (c < 0x20) {
            ++at_;
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        } else {
            char32_t cp;
            size_t length = decode_utf8(text_, at_, cp);
            if (length == 0) {
                ++at_;
                return fail("invalid unicode code point");
            }
            out.append(text_, at_, length);
            at_ += length;
        }
    }
}

Result<char32_t> TextReader::read_hex4() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_ >= text_.size()) return fail("EOF while parsing a string");
        int digit = hex_value(text_[at_++]);
        if (digit < 0) return fail("invalid escape");
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

Status TextReader::read_escape(std::string& out) {
    if (at_ >= text_.size()) return fail("EOF while parsing a string");
    switch (text_[at_++]) {
        case '"':
            out += '"';
            return ok();
        case '\\':
            out += '\\';
            return ok();
        case '/':
            out += '/';
            return ok();
        case 'b':
            out += '\b';
            return ok();
        case 'f':
            out += '\f';
            return ok();
        case 'n':
            out += '\n';
            return ok();
        case 'r':
            out += '\r';
            return ok();
        case 't':
            out += '\t';
            return ok();
        case 'u':
            break;
        default:
            return fail("invalid escape");
    }
    char32_t cp = KV_TRY(read_hex4());
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A leading surrogate must be followed by the escape of a trailing one.
        if (at_ + 1 >= text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') {
            at_ = std::min(at_ + 1, text_.size());
            return fail("unexpected end of hex escape");
        }
        at_ += 2;
        char32_t low = KV_TRY(read_hex4());
        if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return ok();
}

Status TextReader::skip_scalar() {
    std::optional<char> next = peek();
    if (!next) return fail_at_next("EOF while parsing a value");
    switch (*next) {
        case 'n':
            ++at_;
            return ident("ull");
        case 't':
            ++at_;
            return ident("rue");
        case 'f':
            ++at_;
            return ident("alse");
        case '"':
            scratch_.clear();
            return read_string(scratch_);
        default:
            if (*next != '-' && !is_digit(*next)) return fail_at_next("expected value");
            KV_TRY(read_number());
            return ok();
    }
}

Status TextReader::skip_value() {
    // The open containers, innermost last: the heap holds the depth, never the call stack.
    std::string open;
    bool expect_value = true;
    while (true) {
        if (expect_value) {
            std::optional<char> next = peek();
            if (next == '[') {
                ++at_;
                next = peek();
                if (!next) return fail_at_next("EOF while parsing a list");
                if (*next == ']') {
                    ++at_;
                    expect_value = false;
                } else {
                    open += '[';
                }
                continue;
            }
            if (next == '{') {
                ++at_;
                next = peek();
                if (!next) return fail_at_next("EOF while parsing an object");
                if (*next == '}') {
                    ++at_;
                    expect_value = false;
                    continue;
                }
                if (*next != '"') return fail_at_next("key must be a string");
                scratch_.clear();
                KV_TRY(read_string(scratch_));
                KV_TRY(colon());
                open += '{';
                continue;
            }
            KV_TRY(skip_scalar());
            expect_value = false;
            continue;
        }
        if (open.empty()) return ok();
        std::optional<char> next = peek();
        if (open.back() == '[') {
            if (!next) return fail_at_next("EOF while parsing a list");
            if (*next == ']') {
                ++at_;
                open.pop_back();
                continue;
            }
            if (*next != ',') return fail_at_next("expected `,` or `]`");
            ++at_;
            next = peek();
            if (!next) return fail_at_next("EOF while parsing a value");
            if (*next == ']') return fail_at_next("trailing comma");
            expect_value = true;
        } else {
            if (!next) return fail_at_next("EOF while parsing an object");
            if (*next == '}') {
                ++at_;
                open.pop_back();
                continue;
            }
            if (*next != ',') return fail_at_next("expected `,` or `}`");
            ++at_;
            next = peek();
            if (!next) return fail_at_next("EOF while parsing a value");
            if (*next == '}') return fail_at_next("trailing comma");
            if (*next != '"') return fail_at_next("key must be a string");
            scratch_.clear();
            KV_TRY(read_string(scratch_));
            KV_TRY(colon());
            expect_value = true;
        }
    }
}

}  // namespace kv::json
