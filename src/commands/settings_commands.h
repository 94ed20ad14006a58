// Bodies of the Settings page's commands: reading the whole Settings document, saving it, and
// reading and changing the two global shortcuts.
//
// update_settings builds the new document while it holds the Settings lock, from the live
// record (not from the copy the page read when it opened), and saves it under the Store lock
// taken inside (store::change_settings): a shortcut set, a weight learned or a backup time
// written meanwhile is never saved over, and the live record changes only once the save has
// succeeded. What follows from the change (the engine's view of the user, the wake flag, the
// notch) is done after both locks are let go.
//
// Command tasks, any thread of the async run time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "hotkeys/hotkeys.h"
#include "json/value.h"
#include "json/writer.h"
#include "state/fwd.h"
#include "store/settings.h"

namespace kv::commands {

// The `settings` argument of update_settings: the page's document, read strictly as a Settings
// record (a value of the wrong kind anywhere refuses the whole argument), and which members it
// gave. A member it left out keeps its live value rather than taking a default, so a page that
// sends {"displayName": "Ada"} changes the name alone.
struct SettingsDocument {
    store::Settings value;
    std::vector<bool> given;  // by field position, as store::Settings::json_record() lists them
};

// The live Settings as the page sees them (settings_rules.h: the tester token as "(set)"),
// and whether the never-capture lists are held back (store/settings_salvage.h): why, and the
// user's document as it stood when they were lost, its secret values as "(set)".
struct SettingsPage {
    store::Settings settings;
    std::optional<std::string> lists_held;
    std::optional<std::string> lists_text;
};
// The members of the Settings, then "privacyListsHeld" and "privacyListsText" (null when the
// lists are not held back). A page that sends the whole answer back to update_settings saves
// the Settings: those two are no fields of theirs and are passed over.
void write_json(json::Writer& w, const SettingsPage& page);
[[nodiscard]] SettingsPage get_settings(state::AppState& state);

// Refuses, changing nothing, a document that changes a folder (backupFolder, markdownFolder,
// indexFolders) to a relative path, `model` to a name holding "/" or "..", or any text to one
// holding NUL. Else cleans and saves the document (settings_rules.h), makes it live, and carries
// the change over:
// the display name and about-me text to the engine; the folder index's rescan flag when the
// folders or the index switch changed (set before the save); the engine's wake flag for a new
// engine, or for contacts turned on (whose import then starts again from nothing); the notch's
// capture protection; the notch shown again when notchEnabled or pillShowWhenIdle changed;
// "notch-position" with the new position, and the notch placed there, when it moved. Answers
// the document as saved (as the page sees it, as get_settings answers it), or the database's
// error with nothing changed.
[[nodiscard]] Result<SettingsPage> update_settings(state::App& app, state::AppState& state,
                                                   SettingsDocument settings);

[[nodiscard]] hotkeys::Shortcuts get_shortcuts();

// "recall" or "dictate" (exactly); anything else fails with "Unknown shortcut". No accelerator
// restores the default.
[[nodiscard]] Result<hotkeys::Shortcuts> set_shortcut(state::App& app, state::AppState& state,
                                                      std::string which,
                                                      std::optional<std::string> accel);

}  // namespace kv::commands

namespace kv::json {

// The `settings` argument as the command bridge reads it.
template <>
struct Kind<commands::SettingsDocument> {
    static std::string_view expected() { return Kind<store::Settings>::expected(); }
    static Status read(const Value& in, commands::SettingsDocument& out);
};

}  // namespace kv::json
