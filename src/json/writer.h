// A streaming JSON writer: values go straight into one growing text buffer, in the order the
// caller gives them, in one pass; no document tree is built.
//
// Two layouts. Compact: no white space outside strings. Indented: each member or element on a
// line of its own, indented by `indent` spaces per level, "key": value with one space after the
// colon, and an empty array or object as [] or {}. Strings are escaped as JSON requires and no
// more: quote, backslash, the short escapes \b \t \n \f \r, \u00xx for other control
// characters, every other character as UTF-8. Bytes that are not well-formed UTF-8 are written
// as U+FFFD, so that the reader never refuses what was written.
//
// A writer belongs to one thread; it borrows the buffer, which must outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/finite.h"

namespace kv::json {

class Writer {
  public:
    // indent 0: compact.
    explicit Writer(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member of the open object; its value follows.
    void key(std::string_view key);

    void null();
    void boolean(bool value);
    void integer(uint64_t value);
    void integer(int64_t value);
    void number(Finite value);
    // A computed float: its shortest form, or null for NaN and the infinities.
    void number_or_null(double value);
    void string(std::string_view text);

  private:
    void before_value();
    void new_line();

    std::string& out_;
    int indent_;
    std::vector<bool> has_items_;  // one per open array or object
    bool after_key_ = false;
};

// Appends `text` as a JSON string, quotes included.
void append_quoted(std::string& out, std::string_view text);

}  // namespace kv::json
