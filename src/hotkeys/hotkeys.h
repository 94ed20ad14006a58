// The two global shortcuts, recall (shows or hides the overlay) and dictation (starts or ends
// a dictation): registering them at start with the saved choice or the default, changing one
// at the user's request without ever losing the one in force, keeping the two tray items'
// texts in step, and the record that get_shortcuts and set_shortcut answer.
//
// `HotkeyState` holds what is in force (the Settings hold what the user chose). It is taken
// directly, for one short copy or update, and never held while calling the host, the tray,
// the Settings or the Store. The handlers run on the main thread; `set_shortcut` runs on a
// command's task. Saving takes the Settings lock before the Store lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/lock.h"
#include "base/result.h"
#include "json/record.h"
#include "shell/host/host.h"
#include "state/fwd.h"
#include "store/settings.h"

namespace kv::hotkeys {

enum class Target { Recall, Dictation };

inline constexpr std::string_view kRecallDefault = "Ctrl+Alt+Space";
inline constexpr std::string_view kDictateDefault = "Ctrl+Alt+Shift+Space";

[[nodiscard]] std::string_view default_accelerator(Target target);
// "Recall…" (one ellipsis character) and "Dictate".
[[nodiscard]] std::string_view tray_item_name(Target target);
// "recall" and "dictation", as logs and sentences name them.
[[nodiscard]] std::string_view target_label(Target target);

// What get_shortcuts and set_shortcut answer and "shortcuts-changed" carries: the six members
// in this order, each under its own name.
struct Shortcuts {
    std::string recall, dictate, recallLabel, dictateLabel, recallDefault, dictateDefault;
    static const json::Record<Shortcuts>& json_record();
    bool operator==(const Shortcuts&) const = default;
};

struct HotkeyState {
    std::optional<std::string> recall;  // the accelerator the service holds for it now
    std::optional<std::string> dictation;
    std::optional<shell::MenuItem> recall_item;
    std::optional<shell::MenuItem> dictation_item;
};

// The one record of the process, empty at start.
[[nodiscard]] base::Guarded<HotkeyState>& hotkey_state();

// Changes the target's shortcut to the normalised `accelerator`, or back to its default when
// none is given, and answers the record in force; or a sentence for the user.
[[nodiscard]] Result<Shortcuts> set_shortcut(state::App& app, state::AppState& state, Target target,
                                             std::optional<std::string_view> accelerator);
[[nodiscard]] Shortcuts current_shortcuts();
[[nodiscard]] std::string accelerator_or_default(Target target);
[[nodiscard]] std::string menu_accelerator(Target target);
// The tray item's text at start: the name, a tab and the saved value as stored (or the
// default when it is empty).
[[nodiscard]] std::string tray_labels(Target target, const store::Settings& settings);

// Start-up: keeps the tray items and registers each target with its saved value or default.
// Never fails; failures are logged.
void register_all(state::App& app, const store::Settings& settings,
                  std::optional<shell::MenuItem> recall_item,
                  std::optional<shell::MenuItem> dictation_item);
[[nodiscard]] Status register_one(state::App& app, Target target, std::string_view accelerator);
void update_tray_label(Target target, std::string_view accelerator);

}  // namespace kv::hotkeys
