// Text made safe to stand on one line of a log: every control character (C0, DEL and C1) is
// written as a visible escape ("\r", "\n", "\t", "\0", "\e", else "\x7f" / "\u0085"), and bytes
// that are not UTF-8 become U+FFFD, so no value inside a message can start a line of its own or
// move the terminal's cursor. Everything else passes unchanged. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kv::base {

[[nodiscard]] std::string escape_controls(std::string_view text);

}  // namespace kv::base
