// The longest list a command takes in one call. A caller may send any number of ids; past this
// many the call is refused before anything is read or changed, so no list holds the Store lock
// for seconds.
//
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace kv::commands {

inline constexpr size_t kMostListEntries = 10'000;

// Refuses more than `most` entries (kMostListEntries unless a list's use is smaller): "At most
// 10000 {what} can be given at once; {given} were given."
[[nodiscard]] Status check_list_length(std::string_view what, size_t given,
                                       size_t most = kMostListEntries);

}  // namespace kv::commands
