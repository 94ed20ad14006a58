#include "app/notch_watch.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "app/notch_placement.h"
#include "app/pill_preview.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/thread_label.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/settings_store.h"

namespace kv::app {
namespace {

using base::log::kRootTarget;

constexpr std::chrono::milliseconds kPeriod{250};
constexpr std::chrono::milliseconds kNap{25};
constexpr int64_t kGreetingMs = 6000;
constexpr int64_t kMarginSide = 4, kMarginAbove = 6, kMarginBelow = 2;

base::Guarded<std::unique_ptr<std::jthread>>& watch_thread() {
    static base::Guarded<std::unique_ptr<std::jthread>> thread;
    return thread;
}

}  // namespace

bool pointer_inside(shell::PhysicalPosition p, shell::PhysicalPosition at,
                    shell::PhysicalSize size) {
    const int64_t x = at.x, y = at.y, w = size.width, h = size.height;
    return x - kMarginSide <= p.x && p.x <= x + w + kMarginSide && y - kMarginAbove <= p.y &&
           p.y <= y + h + kMarginBelow;
}

void notch_mouse_pass(state::App& app, std::optional<bool>& last) {
    shell::Host& host = app.host();
    if (!host.has_window(kNotchWindow)) return;
    auto pointer = host.cursor_position();
    if (!pointer) return;
    auto position = host.outer_position(kNotchWindow);
    auto size = host.outer_size(kNotchWindow);
    if (!position || !size) return;
    // Over the pill, not over the window's margin: the margin lets the pointer through to the
    // window below, so the pill must not light up there.
    const double scale = window_scale(host, kNotchWindow);
    const auto pill = pill_in_window({size->width / scale, size->height / scale});
    const shell::PhysicalPosition pill_at{
        position->x + static_cast<int32_t>(std::lround(pill.x * scale)),
        position->y + static_cast<int32_t>(std::lround(pill.y * scale))};
    const shell::PhysicalSize pill_size{static_cast<uint32_t>(std::lround(pill.width * scale)),
                                        static_cast<uint32_t>(std::lround(pill.height * scale))};
    bool inside = pointer_inside(*pointer, pill_at, pill_size);
    if (last == inside) return;
    // Remembered even when the emit fails: the next change is what the front end needs.
    (void)host.emit("notch-mouse", shell::Payload{{"inside", inside}});
    last = inside;
}

Status spawn_notch_mouse(state::App& app) {
    auto slot = lock(watch_thread());
    if (*slot) return ok();
    try {
        *slot = std::make_unique<std::jthread>([&app](std::stop_token stop) {
            base::set_thread_name("notch-mouse");
            std::optional<bool> last;
            for (;;) {
                // Short naps, so that a stop at the end of the loop is seen at once.
                for (auto slept = std::chrono::milliseconds(0); slept < kPeriod; slept += kNap) {
                    if (stop.stop_requested()) return;
                    std::this_thread::sleep_for(kNap);
                }
                notch_mouse_pass(app, last);
            }
        });
    } catch (const std::system_error&) {
        return fail("spawn notch-mouse");
    }
    return ok();
}

void stop_notch_mouse() {
    std::unique_ptr<std::jthread> thread;
    {
        auto slot = lock(watch_thread());
        thread = std::move(*slot);
    }
    // The jthread asks the loop to stop and joins it; a host whose loop has ended answers the
    // thread's last calls at once, so the join is short.
    thread.reset();
}

void greet_pill(state::App& app) {
    auto state = app.state();
    if (!state) return;
    if (lock(state->settings)->pillGreeted) return;
    (void)store::change_settings(state->settings, state->store, [](store::Settings& s) {
        s.pillGreeted = true;
        return ok();
    });
    int64_t now = base::now_ms();
    lock_blocking(pill_preview())->greeting_end = now + kGreetingMs;
    KV_INFO(kRootTarget, "pill: hello for 6s, then only when it has something to say");
}

}  // namespace kv::app
