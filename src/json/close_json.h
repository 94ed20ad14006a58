// The repair of a JSON answer that a model's token limit cut off: the open string (with the
// key whose value it was) and any member left without a value are removed, and the brackets
// still open are closed, innermost first. A text that is whole comes out as it went in.
//
// Used for every model answer read as JSON: memory extraction, Ask's scope check, meeting
// notes, the engine test. Pure; no failure (what it cannot mend comes out still invalid, and
// the caller's reader says so). Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kv::json {

[[nodiscard]] std::string close_json(std::string_view text);

// Follows a walk over JSON text byte by byte and tells where each byte stands. Every byte
// that matters to JSON's structure is ASCII, and no byte of a longer UTF-8 sequence can be
// taken for one, so bytes serve as well as characters.
class JsonStringTracker {
  public:
    enum class Place { Outside, OpeningQuote, InString };
    // The place of the next byte of the walk (a closing quote is InString).
    Place next(char c) {
        if (in_string_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                in_string_ = false;
            return Place::InString;
        }
        if (c != '"') return Place::Outside;
        in_string_ = true;
        return Place::OpeningQuote;
    }
    [[nodiscard]] bool in_string() const { return in_string_; }

  private:
    bool in_string_ = false;
    bool escaped_ = false;
};

}  // namespace kv::json
