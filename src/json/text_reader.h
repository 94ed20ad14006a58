// A strict pull reader over JSON text, for the typed reading of records (json/record.h).
//
// It reads the text in one pass, straight into the caller's values: no document tree is built.
// The text is read strictly (no comments, single quotes, trailing commas, NaN or Infinity;
// strings must be well-formed UTF-8), and every error sentence ends with the place where
// reading stopped, " at line {} column {}" (lines from 1; the column counts the bytes of the
// line read so far). Values the caller does not want are skipped without recursion, so a
// document nested to any depth cannot exhaust the stack.
//
// One reader belongs to one thread; it borrows the text, which must outlive it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/messages.h"

namespace kv::json {

class TextReader {
  public:
    explicit TextReader(std::string_view text) : text_(text) {}

    // Skips white space (space, tab, line feed, carriage return) and shows the next byte.
    [[nodiscard]] std::optional<char> peek();

    // `message` with the position of the last byte read, or of the next byte.
    [[nodiscard]] std::unexpected<Error> fail(std::string_view message) const;
    [[nodiscard]] std::unexpected<Error> fail_at_next(std::string_view message) const;
    // "invalid type: {found}, expected {expected}" for the value that comes next. A scalar is
    // read to describe it; an array or object is only named.
    [[nodiscard]] std::unexpected<Error> invalid_type(std::string_view expected);

    // Scalars. A value of another kind is refused with invalid_type(expected).
    [[nodiscard]] Result<bool> boolean(std::string_view expected);
    [[nodiscard]] Result<Number> number(std::string_view expected);
    [[nodiscard]] Result<std::string> string(std::string_view expected);
    // Reads `null` and answers true when it comes next; answers false, reading nothing, when
    // another value comes.
    [[nodiscard]] Result<bool> null();

    // Arrays. `first` is the caller's own flag, true before the first element.
    [[nodiscard]] Status open_array(std::string_view expected);
    // True when an element follows (the comma before it read); false at the closing bracket,
    // which is left for close_array.
    [[nodiscard]] Result<bool> next_element(bool& first);
    // The closing bracket. Where a record's array form has read all its fields, anything else
    // is refused: a further element with "trailing characters", a comma and the bracket with
    // "trailing comma".
    [[nodiscard]] Status close_array();

    // Objects.
    [[nodiscard]] Status open_object(std::string_view expected);
    // The next member's key (the comma before it read), or nothing at the closing brace, which
    // is left for close_object. The colon is left for `colon`.
    [[nodiscard]] Result<std::optional<std::string>> next_key(bool& first);
    [[nodiscard]] Status colon();
    [[nodiscard]] Status close_object();

    // An array or an object, whichever comes next, opened: answers '[' or '{'. Anything else
    // is refused with invalid_type(expected).
    [[nodiscard]] Result<char> open_container(std::string_view expected);

    // Reads one value of any kind and depth, checks that it is well-formed, and forgets it.
    [[nodiscard]] Status skip_value();

    // After the whole document: only white space may follow ("trailing characters").
    [[nodiscard]] Status finish();

    // The byte offset of the next byte to read: after peek(), where the next value begins;
    // after skip_value(), just past the value. Together they cut out a value's own text.
    [[nodiscard]] size_t offset() const { return at_; }
    // The text between `start` (an earlier offset) and the current offset.
    [[nodiscard]] std::string_view text_since(size_t start) const {
        return text_.substr(start, at_ - start);
    }

  private:
    [[nodiscard]] std::unexpected<Error> fail_at(size_t index, std::string_view message) const;
    [[nodiscard]] Status ident(std::string_view rest);  // the letters after n, t or f
    [[nodiscard]] Result<Number> read_number();
    [[nodiscard]] Status read_string(std::string& out);  // at the opening quote
    [[nodiscard]] Status read_escape(std::string& out);  // after the backslash
    [[nodiscard]] Result<char32_t> read_hex4();
    [[nodiscard]] Status skip_scalar();

    std::string_view text_;
    size_t at_ = 0;
    std::string scratch_;  // strings that are read only to be checked
};

}  // namespace kv::json
