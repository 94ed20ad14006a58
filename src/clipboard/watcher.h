// The clipboard watcher, body of the thread "clipboard": every 3 seconds, while the setting
// `clipboardEnabled` is on, it reads the copied text; a new text that reads like prose (long
// enough, with letters, not a key or token), copied while no never-capture program or address
// is in front, is cut to 4,000 characters, redacted and stored as a snapshot of a "Clipboard"
// activity. Copies within ten minutes of each other join one activity.
//
// The text on the clipboard when the watcher first reads is never stored, and neither is one
// copied while capture is paused: the watcher keeps reading during a pause, and what it reads
// then only becomes the known text.
//
// Locks, one at a time, never nested: the Settings (for the switch, then for a copy), the
// Store (for the one write). The paused flag is read without a lock. The watcher sits below
// the shell; lib/capture_threads.cpp hands it a `ClipboardShared` for each pass.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/lock.h"
#include "base/result.h"
#include "capture/observation.h"
#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/desktop_windows.h"
#include "store/settings.h"
#include "store/store.h"

namespace kv::clipboard {

inline constexpr std::string_view kLog = "kovalune_desktop_lib::clipboard";
inline constexpr std::chrono::seconds kPassEvery{3};
inline constexpr int64_t kJoinWindowMs = 600'000;
inline constexpr std::size_t kMinChars = 20;
inline constexpr std::size_t kKeptChars = 4'000;

// A text without white space, of 12 to 200 characters, that begins like a known kind of
// credential or mixes letters and digits like one.
[[nodiscard]] bool looks_like_secret(std::string_view text);

struct ClipboardShared {
    base::Guarded<store::Settings>& settings;
    base::Guarded<store::Store>& store;
    const std::atomic<bool>& paused;
    // The capture loop's last reading: it knows the address of the window in front.
    base::Guarded<std::optional<capture::Observation>>& observation;
};
// Null once the application state is gone, which ends the watcher.
using SharedAccess = std::function<std::shared_ptr<const ClipboardShared>()>;

struct WatcherSources {
    std::function<platform::ClipboardReader*()> clipboard;  // the watcher thread's own
    std::function<platform::DesktopWindows*()> desktop;
    platform::Accessibility* accessibility = nullptr;
    std::function<int64_t()> now_ms;
};
// The calling thread's clipboard and desktop, AT-SPI, the clock.
[[nodiscard]] WatcherSources system_sources();

// What one pass did.
enum class Pass { Off, NoText, First, Same, Paused, Refused, Excluded, Stored, Failed };

class ClipboardWatcher {
  public:
    explicit ClipboardWatcher(WatcherSources sources) : sources_(std::move(sources)) {}
    Pass pass(const ClipboardShared& shared);

  private:
    bool copied_from_excluded(const store::Settings& settings, const ClipboardShared& shared);

    WatcherSources sources_;
    std::optional<std::string> last_hash_;
    bool paused_before_ = false;
};

// The body of the thread "clipboard": a pass every 3 seconds until `access` gives no state.
void watch(const SharedAccess& access, WatcherSources sources);

// Starts the thread "clipboard" (detached); fails with "spawn clipboard".
[[nodiscard]] Status spawn_clipboard_watcher(SharedAccess access);

}  // namespace kv::clipboard
