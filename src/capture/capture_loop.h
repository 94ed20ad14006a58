// The capture loop, body of the thread "capture": every cycle it copies the Settings, works
// out the interval, decides whether capture may run (pause, idleness, the organisation's
// consent), keeps `trustedBuild` current, takes a cheap look at the window in front and, when
// the open activity needs it, a full reading with text, and hands the result to `observe`
// (capture/activity_tracking.h). It publishes the `CaptureStatus` and the last `Observation`, emits
// "activity-changed" when the set of activities changed, and writes a heartbeat line every
// ten minutes.
//
// Locks, one cycle: the Settings (a copy, released at once); the Settings and then the Store
// while `trustedBuild` is saved; the Store through the hand-off, with the last `Observation`
// taken inside it; the `CaptureStatus` alone, after the Store is released. No lock is held
// during a window reading, while the screenshot helper runs, or while the thread sleeps.
//
// The loop is the only writer of the `CaptureStatus`, of the last `Observation` and of its
// `CaptureState`. It sits below the shell: what it needs of the application state reaches it
// as a `CaptureShared` (lib/capture_threads.cpp builds one per cycle).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/lock.h"
#include "base/result.h"
#include "capture/activity_tracking.h"
#include "capture/capture_status.h"
#include "capture/observation.h"
#include "platform/accessibility.h"
#include "platform/desktop_windows.h"
#include "platform/idle.h"
#include "platform/power.h"
#include "store/settings.h"
#include "store/store.h"

namespace kv::capture {

inline constexpr std::string_view kLog = "kovalune_desktop_lib::capture";
inline constexpr int64_t kHeartbeatMs = 600'000;
inline constexpr int64_t kMinGapMs = 15'000;
inline constexpr int64_t kPowerQueryEverySecs = 30;
inline constexpr uint64_t kLowMemoryBytes = 9ull << 30;
inline constexpr std::size_t kDocumentFallbackChars = 300;
inline constexpr std::size_t kDocumentTextBudget = 12'000;
inline constexpr std::chrono::milliseconds kConsentWaitSleep{500};

// The values of the application state that one cycle reads and writes.
struct CaptureShared {
    base::Guarded<store::Settings>& settings;
    base::Guarded<store::Store>& store;
    base::Guarded<CaptureStatus>& status;
    base::Guarded<std::optional<Observation>>& observation;
    const std::atomic<bool>& paused;
    std::filesystem::path db_path;
    // Emits an event with no payload to every window; failures are the emitter's to drop.
    std::function<void(std::string_view event)> emit;
};

// Hands out the shared values for one cycle, keeping them alive while the cycle holds the
// pointer; null once the application state is gone, which ends the loop.
using SharedAccess = std::function<std::shared_ptr<const CaptureShared>()>;

// A file of the file index, for windows that show a document.
struct IndexedFile {
    std::string path;
    std::string text;
};

// What the loop reads of the machine and the desktop. `system_sources()` gives the real ones
// for the calling thread; tests put doubles in.
struct LoopSources {
    std::function<std::optional<uint64_t>()> total_memory;
    std::function<platform::AcLine()> ac_line;
    std::function<platform::IdleSource*()> idle;
    std::function<platform::DesktopWindows*()> desktop;  // the capture thread's own
    platform::Accessibility* accessibility = nullptr;
    // Whether this device belongs to an organisation (the cached membership record). The
    // membership lives above capture: the application hands the test in.
    std::function<bool()> org_member;
    // The file index's text of the newest indexed file of that name (under the Store lock).
    std::function<Result<std::optional<IndexedFile>>(store::Store&, std::string_view name,
                                                     std::size_t budget_chars)>
        indexed_file;
    std::function<std::string()> fingerprint;
    // Takes a screenshot for a new snapshot: the picture's path, or none (no lock held).
    std::function<std::optional<std::string>(const std::filesystem::path& data_dir,
                                             int64_t activity_id, int64_t at)>
        take_picture;
    // Told the program of a trivial visit that was deleted (usage metering).
    std::function<void(std::string_view app)> trivial_discarded;
    std::function<int64_t()> now_ms;
};

// The machine's and the calling thread's: /proc/meminfo, /sys/class/power_supply, the X
// server's idle time and windows, AT-SPI, the screenshot helper, usage metering; with
// `org_member` as the membership test.
[[nodiscard]] LoopSources system_sources(std::function<bool()> org_member);

// Steps 2 to 5 of a cycle, as pure rules.
[[nodiscard]] bool is_low_memory(std::optional<uint64_t> total_bytes);
struct Interval {
    uint64_t seconds = 0;
    int64_t gap_ms = 0;
};
[[nodiscard]] Interval capture_interval(uint64_t interval_secs, bool low_memory, bool on_battery);

// The power state, asked for at most once per 30 seconds of the clock.
class PowerCache {
  public:
    [[nodiscard]] bool on_battery(int64_t now_secs, const std::function<platform::AcLine()>& query);

  private:
    int64_t queried_at_ = 0;  // whole seconds since 1970; 0: never
    bool on_battery_ = false;
};

// "{size}-{mtime}" of the running executable (mtime in whole seconds since 1970, 0 before
// 1970); "" when its path or metadata cannot be read.
[[nodiscard]] std::string build_fingerprint();
[[nodiscard]] std::string fingerprint_of(const std::filesystem::path& executable);

class CaptureLoop {
  public:
    explicit CaptureLoop(LoopSources sources);
    // The capture state's hooks point back at the loop.
    CaptureLoop(const CaptureLoop&) = delete;
    CaptureLoop& operator=(const CaptureLoop&) = delete;

    // One cycle; answers how long to sleep before the next.
    std::chrono::milliseconds cycle(const CaptureShared& shared);

    [[nodiscard]] const CaptureState& state() const { return state_; }

  private:
    struct Reading {
        std::optional<Observation> observation;
        bool excluded = false;
        bool due = false;  // a full reading was due
    };
    Reading read_window(const store::Settings& settings, int64_t now);
    void save_fingerprint(const CaptureShared& shared, const std::string& fingerprint);
    void document_fallback(store::Store& store, Observation& observation);
    // Takes the picture the hand-off asked for, unless the cleaning of `observation` (the
    // reading the snapshot was made from) hid a secret in it.
    void attach_picture(const CaptureShared& shared, const std::optional<Observation>& observation);

    LoopSources sources_;
    CaptureState state_;
    PowerCache power_;
    int64_t last_heartbeat_ = 0;
    bool previous_wait_ = false;
    // The screenshot asked for by the hand-off, taken once the Store lock is let go.
    struct PictureRequest {
        std::filesystem::path data_dir;
        int64_t activity_id = 0;
        int64_t at = 0;
    };
    std::optional<PictureRequest> picture_;
};

// The body of the thread "capture": cycles until `access` gives no state.
void run_capture_loop(const SharedAccess& access, LoopSources sources);

// Starts the thread "capture" (detached) with `org_member` as the membership test, asked on
// that thread once a cycle; fails with "spawn capture thread".
[[nodiscard]] Status spawn_capture_thread(SharedAccess access, std::function<bool()> org_member);

}  // namespace kv::capture
