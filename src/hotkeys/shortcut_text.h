// Turning what the user typed as a shortcut into the one normalised accelerator text
// ("ctrl + alt + r" gives "Ctrl+Alt+R"), or the sentence that the front end shows.
// A pure function of its text: any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kv::hotkeys {

// The sentences: "That is not a key combination.", "Use one key with the modifiers.",
// "Add a key, not only modifiers.",
// "Include Control, Alt or the Windows key, so the shortcut does not take a key from every app.",
// "{} cannot be used as a shortcut." (the shortcut service's parser refused the result).
[[nodiscard]] Result<std::string> normalise_accelerator(std::string_view text);

}  // namespace kv::hotkeys
