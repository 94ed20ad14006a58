// The program as the handler of its own links ("kovalune://..."). The desktop opens a link
// with the default application of the type "x-scheme-handler/kovalune". An installed program's
// desktop entry claims that type; a program started from its build folder registers itself for
// the user at start-up: its own entry "com.kovalune.desktop.desktop" in the user's
// applications folder ($XDG_DATA_HOME/applications), made the type's default in the user's
// "mimeapps.list" ($XDG_CONFIG_HOME) the way `xdg-mime default` does it. An installed program
// writes nothing there: the package's entry is the handler, and it goes with the package. A
// handler the desktop already knows, whichever it is, is never changed, and neither is an
// association of ours that the user removed.
//
// Every start first looks for an association of ours in the user's files that leads to a
// program no longer there (a removed package, a deleted build folder): the user's entry of a
// program that is gone is removed, and so is our id among the defaults and added associations
// of mimeapps.list when no entry of that id with a program remains, so that links fall back to
// whatever handler is left.
//
// Start-up calls `register_scheme_handler` once, on the main thread. The other functions are
// stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A mimeapps.list's text without `desktop_id` among the ids of `type` in the groups
// [Default Applications] and [Added Associations]; a line left with no id goes. Every other
// line stays as it is.
[[nodiscard]] std::string without_application(std::string_view text, std::string_view type,
                                              std::string_view desktop_id);

// The program that a desktop entry's Exec key starts (its first word, unquoted); none when the
// text has no Exec key in [Desktop Entry].
[[nodiscard]] std::optional<std::string> exec_program(std::string_view entry_text);

// Whether `program` (an Exec key's first word) is there to run: an absolute path to an
// executable file, or a bare name found so in the folders of `path_env`.
[[nodiscard]] bool program_exists(std::string_view program, std::string_view path_env);

// What a start found of a stale association and removed.
struct StaleAssociation {
    std::string program;           // the program the association led to ("" when no entry did)
    bool entry_removed = false;    // the user's entry
    bool default_removed = false;  // our id in mimeapps.list
};

// Removes an association of ours in `files` that leads to no program: the user's entry when
// its program, named by a full path as start-up writes it, is gone (an entry that names the
// program by its name is an installation's and stays), our id in mimeapps.list when neither that
// entry nor one of the system's applications folders (`system_dirs`, the XDG_DATA_DIRS folders)
// holds an entry of the id whose program is there. Nothing when every association of ours is sound.
// Fails with the system's reason when a file cannot be read, written or removed.
[[nodiscard]] Result<std::optional<StaleAssociation>> remove_stale_association(
    const HandlerFiles& files, const std::vector<std::filesystem::path>& system_dirs,
    std::string_view path_env);

// The XDG_DATA_DIRS folders (/usr/local/share and /usr/share when it is not set).
[[nodiscard]] std::vector<std::filesystem::path> system_data_dirs();

enum class Registration {
    Installed,      // an installed program: its package's entry is the handler, nothing written
    AlreadyKnown,   // the desktop has a handler: nothing written
    RemovedByUser,  // the user's mimeapps.list removed ours: nothing written
    Registered,     // the entry and the default written
};

// Registers the program at `executable` in `files` unless it is installed, `handler_known`, or
// the user removed our association. Fails with the system's reason when a file cannot be read or
// written.
[[nodiscard]] Result<Registration> register_handler(const std::filesystem::path& executable,
                                                    const HandlerFiles& files, bool handler_known);

// Start-up's step for the running program: removes a stale association of ours (one log line),
// then registers a program not installed when the desktop knows no handler, with one log line
// when it did; a failure is a warning in the log and start-up goes on.
void register_scheme_handler();

}  // namespace kv::winutil
