// Reading one command call from the text a host receives: a line of the headless host's calls
// file, or a message posted by a page of the desktop host. Both read it here, with the strict
// reader of json/ and the same limits:
// - A text longer than `kMaxCallBytes` is refused without being read; only its first bytes are
//   looked at, to name the command in the refusal.
// - Bytes that are not UTF-8 are refused ("the call is not valid UTF-8 text"); the command's
//   name is then read from the text with those bytes replaced by U+FFFD.
// - Any depth is read without recursion; arguments nested deeper than `kMaxArgsDepth` are
//   refused, since the parsed value that commands take is copied and written out recursively.
// - The call is an object {"cmd": name, "args": {...}} (with "id" for a page's call); other
//   members are passed over, a member given twice is refused.
// Whenever the command's name could be read, `cmd` holds it, so that the caller can answer the
// call with `args`'s error sentence; a text with no readable name can only be recorded.
//
// Pure function of its argument; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kv::shell {

inline constexpr size_t kMaxCallBytes = size_t{16} << 20;  // 16 MiB
inline constexpr size_t kMaxArgsDepth = 512;

struct CallText {
    std::optional<std::string> cmd;  // the command's name, when it could be read
    std::optional<uint64_t> id;      // the page's call number, when one was given
    Result<nlohmann::json> args;     // an object ({} when left out or null), or why not
};

[[nodiscard]] CallText read_call_text(std::string_view text);

// The deepest nesting of arrays and objects in well-formed JSON text, counted without
// recursion.
[[nodiscard]] size_t nesting_depth(std::string_view json_text);

}  // namespace kv::shell
