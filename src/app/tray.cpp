#include "app/tray.h"

#include <fmt/format.h>

#include <ctime>
#include <thread>

#include "app/main_window.h"
#include "app/notch_placement.h"
#include "app/notch_update.h"
#include "app/overlay.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/stop.h"
#include "hotkeys/hotkeys.h"
#include "meetings/helper_events.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/pause.h"
#include "state/shell_services.h"
#include "store/settings_store.h"

namespace kv::app {
namespace {

using base::log::kRootTarget;

// The tray's picture: the program's icon at 32 x 32 pixels, the same drawing as the desktop
// entry's (generated from data/icons by the build).
constexpr uint8_t kIconPng[] = {
#include "app/tray_icon_png.inc"
};

shell::MenuItemSpec item(std::string id, std::string text) {
    shell::MenuItemSpec spec;
    spec.id = std::move(id);
    spec.text = std::move(text);
    return spec;
}

void emit_navigate(state::App& app, shell::Payload payload) {
    (void)app.host().emit("navigate", payload);
}

void show_in_notch(state::App& app, std::string_view kind, std::string_view title,
                   std::string line) {
    app::notch_update(app, kind, title, {std::move(line)});
}

void toggle_pill(const std::shared_ptr<state::AppState>& state, state::App& app) {
    int64_t now = base::now_ms();
    bool turned_off = false;
    // One hold of the lock decides, changes only the fields this item owns and saves: a copy
    // of the whole Settings taken earlier and put back later would undo what others changed
    // meanwhile.
    (void)store::change_settings(state->settings, state->store, [&](store::Settings& s) {
        if (s.notchEnabled && now >= s.notchHiddenUntil) {
            s.notchEnabled = false;
            turned_off = true;
        } else {
            s.notchHiddenUntil = 0;
            s.notchHiddenMeeting = 0;
            s.notchEnabled = true;
        }
        return ok();
    });
    refresh_pill_menu_item(*state);
    if (turned_off) {
        (void)app.host().hide_window("notch");
    } else {
        show_notch(app, std::nullopt);
        set_notch_visible(app, true);
    }
    KV_INFO(kRootTarget, "pill: {} from the menu bar", turned_off ? "off" : "on");
}

}  // namespace

std::vector<uint8_t> tray_icon_png() {
    return {std::begin(kIconPng), std::end(kIconPng)};
}

std::vector<shell::MenuItemSpec> tray_menu_items(const store::Settings& settings) {
    std::vector<shell::MenuItemSpec> items;
    items.push_back(item("recall", hotkeys::tray_labels(hotkeys::Target::Recall, settings)));
    items.push_back(item("capture", "Capture my screen"));
    items.push_back(item("meeting", "Record meeting"));
    items.push_back(item("dictate", hotkeys::tray_labels(hotkeys::Target::Dictation, settings)));
    items.push_back(item("open", "Open Kovalune"));
    items.push_back(item("guide", "Guide"));
    items.push_back(item("pause", "Pause capture"));
    auto notch = item("notch", settings.notchEnabled ? "Show pill" : "Turn on pill");
    notch.kind = shell::MenuItemKind::Check;
    notch.checked = settings.notchEnabled;
    items.push_back(std::move(notch));
    shell::MenuItemSpec separator;
    separator.kind = shell::MenuItemKind::Separator;
    items.push_back(std::move(separator));
    items.push_back(item("quit", "Quit Kovalune"));
    return items;
}

shell::TrayConfig tray_config(const store::Settings& settings) {
    shell::TrayConfig tray;
    tray.id = "main";
    tray.icon_png = tray_icon_png();
    tray.tooltip = "Kovalune";
    tray.menu = tray_menu_items(settings);
    return tray;
}

PillItemLook pill_item_look(bool enabled, int64_t hidden_until, int64_t now) {
    if (!enabled) return {"Turn on pill", false};
    if (now >= hidden_until) return {"Show pill", true};
    std::time_t seconds = static_cast<std::time_t>(hidden_until / 1000);
    std::tm when{};
    if (!localtime_r(&seconds, &when)) gmtime_r(&seconds, &when);
    return {
        fmt::format("Pill snoozed until {:02}:{:02} \u00b7 Show now", when.tm_hour, when.tm_min),
        false};
}

base::Guarded<std::string>& pill_item_cache() {
    static base::Guarded<std::string> text;
    return text;
}

void refresh_pill_menu_item(state::AppState& state) {
    bool enabled = false;
    int64_t hidden_until = 0;
    {
        auto settings = lock(state.settings);
        enabled = settings->notchEnabled;
        hidden_until = settings->notchHiddenUntil;
    }
    PillItemLook look = pill_item_look(enabled, hidden_until, base::now_ms());
    {
        auto cache = lock(pill_item_cache());
        if (*cache == look.text) return;
        *cache = look.text;
    }
    std::optional<shell::MenuItem> item = *lock(state.pill_item);
    if (!item) return;
    (void)item->set_text(look.text);
    (void)item->set_checked(look.checked);
}

// Whether the recording just started records nothing at all: the helper reports each channel
// within moments, and without a sound server both fail. Waits at most two seconds (on the
// tray's own thread), and answers false as soon as one channel records.
bool records_nothing(state::AppState& state) {
    const meetings::RecorderCounters& counters = meetings::recorder_counters();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        if (counters.mic_failed.load() && counters.system_failed.load()) return true;
        {
            const auto status = lock(*state.recording);
            if (!status->recording || status->mic_ok || status->system_ok) return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void meeting_item(const std::shared_ptr<state::AppState>& state, state::App& app) {
    auto set_meeting_text = [&](std::string_view text) {
        std::optional<shell::MenuItem> item = *lock(state->meeting_item);
        if (item) (void)item->set_text(text);
    };
    if (state::dictation_is_active()) {
        show_in_notch(app, "help", "Dictation",
                      fmt::format("A dictation is running. Press {} to finish it first.",
                                  hotkeys::menu_accelerator(hotkeys::Target::Dictation)));
        return;
    }
    bool recording = lock(*state->recording)->recording;
    if (!recording) {
        if (auto started = state::start_recording(app, *state)) {
            set_meeting_text("Stop recording \u25cf");
            if (records_nothing(*state)) {
                set_meeting_text("Stop recording (no sound) \u25cf");
                show_in_notch(app, "help", "No sound is being recorded",
                              "Neither the microphone nor the system audio can be recorded. "
                              "Check that a sound server (PulseAudio or PipeWire) runs.");
            }
        } else {
            KV_WARN(kRootTarget, "meeting: {}", started.error());
        }
        show_main_window(app);
        emit_navigate(app, shell::Payload{{"page", "meetings"}});
        return;
    }
    state::stop_meeting(app, *state);
    set_meeting_text("Record meeting");
}

void capture_now_and_report(state::App& app, const std::shared_ptr<state::AppState>& state) {
    auto captured = state::capture_now(app, *state);
    if (captured) {
        show_in_notch(app, "brief", "Captured", *captured);
    } else {
        KV_WARN(kRootTarget, "capture: {}", captured.error());
        show_in_notch(app, "help", "Nothing captured", captured.error());
    }
}

void spawn_capture_summary(state::App& app) {
    auto state = app.state();
    if (!state) return;
    // Not joined; a thread that cannot start is a fatal error of the process.
    std::thread([&app, state] { capture_now_and_report(app, state); }).detach();
}

void on_menu_event(const std::shared_ptr<state::AppState>& state, state::App& app,
                   std::string_view id) {
    if (id == "open") {
        show_main_window(app);
    } else if (id == "guide") {
        show_main_window(app);
        emit_navigate(app, shell::Payload{{"page", "guide"}, {"activity", nullptr}});
    } else if (id == "recall") {
        set_overlay_visible(app, OverlayRequest::Show);
    } else if (id == "capture") {
        spawn_capture_summary(app);
    } else if (id == "dictate") {
        // The paste needs this thread free to serve the clipboard. Not joined.
        std::thread([state, &app] {
            if (auto toggled = state::toggle_dictation(app, *state); !toggled)
                show_in_notch(app, "help", "Dictation", toggled.error());
        }).detach();
    } else if (id == "meeting") {
        // Starting waits on the store and the helper, stopping on the helper's end: never on
        // the thread that runs the windows. Not joined.
        std::thread([state, &app] { meeting_item(state, app); }).detach();
    } else if (id == "pause") {
        state::set_paused(*state, !state->paused.load());
    } else if (id == "notch") {
        toggle_pill(state, app);
    } else if (id == "quit") {
        KV_INFO(kRootTarget, "quit from menu bar");
        // First: model calls and downloads in flight give up while the rest is stopped.
        base::request_stop();
        state::stop_recorder();
        state::stop_model_servers();
        app.host().request_exit(0);
    }
}

}  // namespace kv::app
