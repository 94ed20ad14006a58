// The program as the handler of its own links ("kovalune://..."). The desktop opens a link
// with the default application of the type "x-scheme-handler/kovalune". An installed program's
// desktop entry claims that type; a program started from its build folder registers itself for
// the user at start-up: its own entry "com.kovalune.desktop.desktop" in the user's
// applications folder ($XDG_DATA_HOME/applications), made the type's default in the user's
// "mimeapps.list" ($XDG_CONFIG_HOME) the way `xdg-mime default` does it. A handler the desktop
// already knows, whichever it is, is never changed, and neither is an association of ours
// that the user removed.
//
// Start-up calls `register_scheme_handler` once, on the main thread. The other functions are
// stateless; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kv::winutil {

inline constexpr std::string_view kSchemeType = "x-scheme-handler/kovalune";
inline constexpr std::string_view kDesktopEntryName = "com.kovalune.desktop.desktop";

// The two files of the user's own registration.
struct HandlerFiles {
    std::filesystem::path entry;     // .../applications/com.kovalune.desktop.desktop
    std::filesystem::path mimeapps;  // .../mimeapps.list
};

// The user's files; fails when neither the XDG variables nor HOME name absolute folders.
[[nodiscard]] Result<HandlerFiles> user_handler_files();

// Whether the desktop knows an application that opens the type: a default of a mimeapps.list
// that is installed, an added association, or an entry that lists the type (through GIO, as
// desktops look it up).
[[nodiscard]] bool scheme_handler_known();

// The user's entry for the program at `executable` (Exec="..." %u); fails for a path that a
// desktop entry cannot hold.
[[nodiscard]] Result<std::string> handler_entry_text(std::string_view executable);

// A mimeapps.list's text with `desktop_id` first among the defaults of `type` in the group
// [Default Applications], the ids listed before kept after it; the key is added at the end of
// the group, the group at the end of the text, when missing. Every other line stays as it is.
[[nodiscard]] std::string with_default_application(std::string_view text, std::string_view type,
                                                   std::string_view desktop_id);

// Whether `group` of a mimeapps.list's text lists `desktop_id` for `type`.
[[nodiscard]] bool lists_application(std::string_view text, std::string_view group,
                                     std::string_view type, std::string_view desktop_id);

enum class Registration {
    AlreadyKnown,   // the desktop has a handler: nothing written
    RemovedByUser,  // the user's mimeapps.list removed ours: nothing written
    Registered,     // the entry and the default written
};

// Registers the program at `executable` in `files` unless `handler_known` or the user removed
// our association. Fails with the system's reason when a file cannot be read or written.
[[nodiscard]] Result<Registration> register_handler(const std::filesystem::path& executable,
                                                    const HandlerFiles& files, bool handler_known);

// Start-up's step for the running program: registers it when the desktop knows no handler, with
// one log line when it did; a failure is a warning in the log and start-up goes on.
void register_scheme_handler();

}  // namespace kv::winutil
