// Opening a file, a folder or a web address with its default program, and showing a file in
// its folder. On Linux: `xdg-open` started with the text as its one argument (never through a
// shell), and the file manager's D-Bus interface, else the folder itself.
//
// Only two kinds of text are opened: an "https://" address, and the absolute path of an
// existing regular file or folder. Other schemes ("file:", "javascript:", "ssh:" ...), desktop
// entries (".desktop"), and files with an execute bit are refused: `xdg-open` would run them.
// A "notion://" path stands for a Notion page and opens that page's web address.
//
// Stateless; any thread. Each call blocks until `xdg-open` has ended (at most 30 s), except
// `open_detached`, which does not wait for it at all.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kv::winutil {

inline constexpr std::string_view kNotionPrefix = "notion://";
inline constexpr std::string_view kNotionPageBase = "https://www.notion.so/";

// Opens the text with its default program. Fails with "This computer could not open that
// ({})" when xdg-open reports a failure (its exit status) or cannot be run (why), or with the
// sentence that refuses the text.
[[nodiscard]] Status shell_open(std::string_view text);

// Opens the text as `shell_open` does, with `xdg-open` started detached: in a session of its
// own, its output on the null device, never waited for and not ended with this program. For a
// program that is about to end: on a desktop without a file manager xdg-open falls back to a
// browser and does not return. Fails only with the sentence that refuses the text, or when the
// opener could not be started.
[[nodiscard]] Status open_detached(std::string_view text);

// A "notion://" path opens the Notion page of its id (hyphens removed); any other text goes
// to `shell_open` unchanged.
[[nodiscard]] Status open_path(std::string_view path);

// Shows the file selected in the file manager; when no file manager answers, opens the
// folder that holds it. A "notion://" path goes to `open_path`.
[[nodiscard]] Status reveal_in_explorer(std::string_view path);

// The web address of a Notion page for the text after "notion://".
[[nodiscard]] std::string notion_page_url(std::string_view id);

// Why the text may not be opened, or nothing when it may.
[[nodiscard]] Status check_openable(std::string_view text);

}  // namespace kv::winutil
