// Bodies of the synchronous commands that act on the program as a whole: the main window and
// the recall overlay, the clipboard, full screen, the backup picker, the system settings pages,
// quitting and restarting.
//
// They run on the thread that delivered the call (the host's main thread), except
// `choose_backup_file`, whose picker must wait on another thread (see the command table). They
// take no lock of the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "commands/no_answer.h"
#include "state/fwd.h"

namespace kv::commands {

inline constexpr std::string_view kBackupPickerTitle = "Choose a Kovalune backup";
inline constexpr std::string_view kBackupFilterName = "Kovalune backup";
inline constexpr std::string_view kBackupExtension = "kvault";

// Hides the overlay, brings the main window back and emits "navigate" to every window with
// {page, activity}, each null when not given; the main window opens the page.
void open_main(state::App& app, std::optional<std::string> page, std::optional<int64_t> activity);

// The overlay hidden, or shown over the window in front (the application's window behaviours).
void hide_overlay(state::App& app);
void show_overlay(state::App& app);

// Puts the text on the clipboard; fails with the host's text.
[[nodiscard]] Status copy_text(state::App& app, std::string text);

// Full screen for the window "main" ("on") or back; without that window nothing happens.
// Fails with the host's text for the window.
[[nodiscard]] Status set_fullscreen(state::App& app, bool on);

// The backup file the user picked, or none when the picker was cancelled.
[[nodiscard]] std::optional<std::string> choose_backup_file(state::App& app);

// The panes the front end names. This computer has no settings page for any of them, so a
// known pane answers the sentence that says what to do instead; any other name fails with
// "unknown settings pane: {}".
[[nodiscard]] Status open_settings_pane(std::string pane);

// Logs "quit from the profile menu", stops the local model servers and asks the host to end
// the loop with exit code 0. A running meeting recording is left alone.
void quit_app(state::App& app);

// Asks the host to end the loop and start the program again; start-up releases the
// single-instance lock before the new program image starts. The call is never answered.
[[nodiscard]] NoAnswer restart_app(state::App& app);

}  // namespace kv::commands
