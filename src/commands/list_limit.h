// The longest list a command takes in one call. A caller may send any number of ids; past this
// many the call is refused before anything is read or changed, so no list holds the Store lock
// for seconds.
//
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kv::commands {

inline constexpr size_t kMostListEntries = 10'000;

// The longest texts a command stores where nothing else bounds them, in characters: a title (of
// a memory, a conversation, a meeting), and a name or one entry of a list (a person, an alias,
// a speaker, an app or address pattern of the Settings).
inline constexpr size_t kLongestTitle = 10'000;
inline constexpr size_t kLongestName = 1'000;

// Refuses more than `most` entries (kMostListEntries unless a list's use is smaller): "At most
// 10000 {what} can be given at once; {given} were given."
[[nodiscard]] Status check_list_length(std::string_view what, size_t given,
                                       size_t most = kMostListEntries);

// Refuses a text of more than `most` characters: "At most 1000 characters can be given for
// {what}; {given} were given." Counted in characters (code points), as the log counts them.
[[nodiscard]] Status check_text_length(std::string_view what, std::string_view text, size_t most);
// The same for each entry of a list: the first one too long is refused.
[[nodiscard]] Status check_entry_lengths(std::string_view what,
                                         const std::vector<std::string>& entries, size_t most);

}  // namespace kv::commands
