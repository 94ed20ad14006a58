// The program's own desktop entries (".desktop" files): the text of an entry that starts the
// program at a given path, and the safe replacement of such a file (and of the other small
// desktop files the program keeps for the user). Stateless; any thread, one writer a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kv::winutil {

// An entry of the program at `executable`: Type, Name, Comment, Exec (`exec_argument` of the
// path, then `exec_arguments` when there are any), Terminal, then `more_keys` (whole lines,
// each ending in a line feed). Fails for a path that a desktop entry cannot hold (a line break or
// another control character).
[[nodiscard]] Result<std::string> program_entry_text(std::string_view executable,
                                                     std::string_view exec_arguments,
                                                     std::string_view more_keys);

// The path written as one argument of a desktop entry's Exec key: `%` doubled; and when it
// holds a character that the format reserves (a space, a quote, `$`, `\`, ...), in double
// quotes, with `"`, `` ` ``, `$` and `\` escaped, then `\` escaped again for the key file.
[[nodiscard]] std::string exec_argument(std::string_view path);

// Writes `text` beside `path` (".tmp" appended) and moves it over `path`, so that a crash
// never leaves half a file; makes the folder first. Fails with the system's reason.
[[nodiscard]] Status replace_text_file(const std::filesystem::path& path, std::string_view text);

// A base folder of the user's: the environment variable `variable` (XDG_CONFIG_HOME,
// XDG_DATA_HOME) when it names an absolute folder, else HOME joined with `under_home`
// (".config", ".local/share"); none when neither is set so.
[[nodiscard]] std::optional<std::filesystem::path> xdg_home(const char* variable,
                                                            std::string_view under_home);

}  // namespace kv::winutil
