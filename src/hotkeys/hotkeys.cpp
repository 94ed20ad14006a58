#include "hotkeys/hotkeys.h"

#include <fmt/format.h>

#include <thread>

#include "base/log.h"
#include "base/unicode.h"
#include "hotkeys/shortcut_text.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/shell_services.h"
#include "store/settings_store.h"

namespace kv::hotkeys {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::hotkeys";

std::optional<std::string>& slot(HotkeyState& hs, Target target) {
    return target == Target::Recall ? hs.recall : hs.dictation;
}

std::string& setting_of(store::Settings& settings, Target target) {
    return target == Target::Recall ? settings.recallShortcut : settings.dictateShortcut;
}

Target other(Target target) {
    return target == Target::Recall ? Target::Dictation : Target::Recall;
}

}  // namespace

std::string_view default_accelerator(Target target) {
    return target == Target::Recall ? kRecallDefault : kDictateDefault;
}

std::string_view tray_item_name(Target target) {
    return target == Target::Recall ? "Recall\u2026" : "Dictate";
}

std::string_view target_label(Target target) {
    return target == Target::Recall ? "recall" : "dictation";
}

const json::Record<Shortcuts>& Shortcuts::json_record() {
    static const std::array fields{
        KV_JSON_FIELD(Shortcuts, recall),        KV_JSON_FIELD(Shortcuts, dictate),
        KV_JSON_FIELD(Shortcuts, recallLabel),   KV_JSON_FIELD(Shortcuts, dictateLabel),
        KV_JSON_FIELD(Shortcuts, recallDefault), KV_JSON_FIELD(Shortcuts, dictateDefault),
    };
    static const json::Record<Shortcuts> record("Shortcuts", fields);
    return record;
}

base::Guarded<HotkeyState>& hotkey_state() {
    static base::Guarded<HotkeyState> state;
    return state;
}

std::string accelerator_or_default(Target target) {
    auto hs = base::lock_blocking(hotkey_state());
    const auto& held = slot(*hs, target);
    return held ? *held : std::string(default_accelerator(target));
}

std::string menu_accelerator(Target target) {
    return accelerator_or_default(target);
}

Shortcuts current_shortcuts() {
    Shortcuts s;
    s.recall = accelerator_or_default(Target::Recall);
    s.dictate = accelerator_or_default(Target::Dictation);
    s.recallLabel = s.recall;
    s.dictateLabel = s.dictate;
    s.recallDefault = kRecallDefault;
    s.dictateDefault = kDictateDefault;
    return s;
}

std::string tray_labels(Target target, const store::Settings& settings) {
    const std::string& saved =
        target == Target::Recall ? settings.recallShortcut : settings.dictateShortcut;
    return fmt::format("{}\t{}", tray_item_name(target),
                       saved.empty() ? default_accelerator(target) : std::string_view(saved));
}

void update_tray_label(Target target, std::string_view accelerator) {
    std::optional<shell::MenuItem> item;
    {
        auto hs = base::lock_blocking(hotkey_state());
        item = target == Target::Recall ? hs->recall_item : hs->dictation_item;
    }
    if (item) (void)item->set_text(fmt::format("{}\t{}", tray_item_name(target), accelerator));
}

Status register_one(state::App& app, Target target, std::string_view accelerator) {
    shell::Host::ShortcutHandler handler;
    if (target == Target::Recall) {
        handler = [&app](const std::string&, shell::ShortcutState state) {
            if (state == shell::ShortcutState::Pressed)
                app.windows().set_overlay_visible(state::OverlayRequest::Toggle);
        };
    } else {
        handler = [&app, state = app.state()](const std::string&, shell::ShortcutState pressed) {
            if (pressed != shell::ShortcutState::Pressed || !state) return;
            // Off the thread that runs the windows: the paste needs it to serve the clipboard.
            std::thread([&app, state] {
                auto toggled = state::toggle_dictation(app, *state);
                if (!toggled) {
                    KV_WARN(kLog, "dictation: {}", toggled.error());
                    app.windows().notch_update("help", "Dictation", {toggled.error()});
                }
            }).detach();
        };
    }
    return app.host().register_shortcut(accelerator, std::move(handler));
}

void register_all(state::App& app, const store::Settings& settings,
                  std::optional<shell::MenuItem> recall_item,
                  std::optional<shell::MenuItem> dictation_item) {
    {
        auto hs = base::lock_blocking(hotkey_state());
        hs->recall_item = std::move(recall_item);
        hs->dictation_item = std::move(dictation_item);
    }
    for (Target target : {Target::Recall, Target::Dictation}) {
        const std::string& saved =
            target == Target::Recall ? settings.recallShortcut : settings.dictateShortcut;
        std::vector<std::string> candidates;
        std::string trimmed(base::trim(saved));
        if (!trimmed.empty()) candidates.push_back(trimmed);
        if (trimmed != default_accelerator(target))
            candidates.emplace_back(default_accelerator(target));

        // Both steps read the recall slot: dictation never takes what recall got.
        std::optional<std::string> recall_holds = base::lock_blocking(hotkey_state())->recall;
        std::optional<std::string> registered;
        for (const auto& candidate : candidates) {
            if (recall_holds == candidate) continue;
            if (register_one(app, target, candidate)) {
                registered = candidate;
                break;
            }
        }
        if (registered) {
            KV_INFO(kLog, "{} hotkey: {}", target_label(target), *registered);
            update_tray_label(target, *registered);
        } else {
            KV_WARN(kLog, "{} hotkey: could not register", target_label(target));
        }
        slot(*base::lock_blocking(hotkey_state()), target) = registered;
    }
}

Result<Shortcuts> set_shortcut(state::App& app, state::AppState& state, Target target,
                               std::optional<std::string_view> accelerator) {
    std::string wanted = accelerator ? KV_TRY(normalise_accelerator(*accelerator))
                                     : std::string(default_accelerator(target));
    std::optional<std::string> own, theirs;
    {
        auto hs = base::lock_blocking(hotkey_state());
        own = slot(*hs, target);
        theirs = slot(*hs, other(target));
    }
    if (theirs == wanted)
        return fail(
            fmt::format("{} is already the shortcut for {}.", wanted, target_label(other(target))));

    if (own != wanted) {
        if (auto registered = register_one(app, target, wanted); !registered) {
            KV_INFO(kLog, "hotkeys: {} refused: {}", wanted, registered.error());
            return fail(fmt::format(
                "{} is in use by another app or by this computer. Your shortcut is still {}.",
                wanted, own ? *own : std::string(default_accelerator(target))));
        }
        // Only now that the new one holds: the old one goes.
        if (own) {
            if (auto released = app.host().unregister_shortcut(*own); !released)
                KV_WARN(kLog, "hotkeys: could not release {}: {}", *own, released.error());
        }
        slot(*base::lock_blocking(hotkey_state()), target) = wanted;
        update_tray_label(target, wanted);
    }

    // A failed save keeps the choice in memory (and the new shortcut in force).
    auto saved = store::change_settings(state.settings, state.store, [&](store::Settings& s) {
        setting_of(s, target) = accelerator ? wanted : std::string();
        return ok();
    });
    if (!saved) return std::unexpected(saved.error());
    KV_INFO(kLog, "{} hotkey set to {}", target_label(target), wanted);
    Shortcuts now = current_shortcuts();
    (void)app.host().emit("shortcuts-changed", shell::Payload::parse(json::to_text(now)));
    return now;
}

}  // namespace kv::hotkeys
