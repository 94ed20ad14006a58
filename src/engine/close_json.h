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

namespace kv::engine {

[[nodiscard]] std::string close_json(std::string_view text);

}  // namespace kv::engine
