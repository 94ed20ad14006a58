// Bodies of the commands that hand something to the desktop: opening a file, a folder or a web
// link with its default program, showing a file in the file manager, the launch-at-login
// switch, and the folder picker of the document index (winutil/).
//
// Command tasks: each blocks its worker while `xdg-open`, the file manager or the picker works
// (the picker until the user closes it), and takes no lock of the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "state/fwd.h"

namespace kv::commands {

inline constexpr std::string_view kOnlyHttpsLinks = "only https links can be opened";
inline constexpr std::string_view kIndexFolderTitle = "Choose a folder Kovalune may read";
// The longest link that is opened, in bytes.
inline constexpr size_t kLongestLink = 1999;

// A "notion://" path opens that Notion page; any other path opens with its default program.
// An "https://" text, and the page address of a "notion://" path, must pass
// `is_openable_link`, else "only https links can be opened" (nothing is started).
[[nodiscard]] Status open_file(std::string path);
// The file shown selected in the file manager (else its folder opened); a "notion://" path is
// opened as open_file opens it.
[[nodiscard]] Status reveal_file(std::string path);

// Whether open_link opens the text: longer than 7 bytes, beginning with "https://" (exactly
// these lower-case bytes), without a line feed, carriage return, double or single quote, and
// at most 1,999 bytes long.
[[nodiscard]] bool is_openable_link(std::string_view url);
// Opens the link in the default browser, or fails with "only https links can be opened"
// (nothing is started) or with the opener's sentence.
[[nodiscard]] Status open_link(std::string url);

// Adds (true) or removes (false) the autostart entry; answers the new state.
[[nodiscard]] Result<bool> set_launch_at_login(bool enabled);

// The folder the user picked for the document index, or none when the picker was cancelled.
// Nothing is stored: the page adds the folder to the list it saves with update_settings.
[[nodiscard]] std::optional<std::string> choose_index_folder(state::App& app);

}  // namespace kv::commands
