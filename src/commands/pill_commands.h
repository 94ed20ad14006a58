// Bodies of the pill commands: turning the notch back on (`show_pill`), hiding it for a while
// or for good (`dismiss_pill`), and hiding or showing its window (`notch_hide`, `notch_show`),
// moving and resizing it (`notch_drag`, `notch_snap`, `notch_reset`, `notch_resize`, through
// the application's window behaviours), previewing its scenes (`preview_pill`) and keeping it
// shown while the user wants it (`set_pill_wanted`). Capture goes on either way.
//
// The synchronous ones run on the thread that delivered the call, `preview_pill` and
// `set_pill_wanted` as command tasks. The Settings change is made under the
// Settings lock and saved under the Store lock taken inside it (store/settings_store.h), so
// that two changes are saved in the order they were made; a failed save is dropped and the
// change stays live. The tray item and the notch window are touched after both locks are
// released.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/fwd.h"
#include "store/settings.h"

namespace kv::commands {

inline constexpr int64_t kHalfHourMs = 1'800'000;
inline constexpr int64_t kHourMs = 3'600'000;

// The Settings changes of the two commands; `now` in milliseconds since 1970.
//   show:    notchEnabled on, notchHiddenUntil and notchHiddenMeeting 0, a "menubar" spot
//            becomes "top-center" (chosen).
//   dismiss: "30" / "60" hide for half an hour / an hour from now; "tomorrow" until `until`
//            when that is later than now, else now; "meeting" during the meeting `meeting_id`
//            when it is above 0, else none; "always" turns the notch off; any other kind
//            (letter case counts) changes nothing.
void apply_show_pill(store::Settings& settings);
void apply_dismiss_pill(store::Settings& settings, std::string_view kind,
                        std::optional<int64_t> meeting_id, std::optional<int64_t> until,
                        int64_t now);

// Applies the change, saves it, refreshes the tray's pill item and shows the notch (as far as
// the hide rules let it); logs "pill: shown again".
void show_pill(state::App& app, state::AppState& state);
// Applies the change for `kind`, saves it (also when nothing changed), refreshes the tray's
// pill item and hides the notch; logs "pill: hidden ({kind}), capture unchanged".
void dismiss_pill(state::App& app, state::AppState& state, std::string kind,
                  std::optional<int64_t> meeting_id, std::optional<int64_t> until);

// The notch window hidden; or shown at its spot unless the Settings keep it hidden.
void notch_hide(state::App& app);
void notch_show(state::App& app);

// The pill dragged by the pointer; let go ("free" or the spot snapped to); reset to its home
// spot (the spot's name); resized by the front end, keeping its nearer edges in place.
void notch_drag(state::App& app, double dx, double dy);
[[nodiscard]] std::string notch_snap(state::App& app);
[[nodiscard]] std::string notch_reset(state::App& app);
void notch_resize(state::App& app, double width, double height);

// The five scenes that preview_pill shows in turn, the first call after start-up "idle".
inline constexpr std::array<std::string_view, 5> kPreviewScenes = {"idle", "recording", "expanded",
                                                                   "peek", "summary"};
// The next scene (one counter for the process, taken atomically, so concurrent calls get
// distinct scenes) set as the pill's preview; the notch placed, shown and made visible;
// "pill-preview" {scene, placement: ""} when the window "notch" exists; logs
// "pill preview: {scene}".
void preview_pill(state::App& app);
// The wish to see the pill (not saved), then the notch shown unless the hide rules say no:
// they keep an idle pill shown while the wish holds.
void set_pill_wanted(state::App& app, bool wanted);

}  // namespace kv::commands
