#include "app/main_window.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/live_app.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::app {
namespace {

constexpr std::string_view kUserMovedRow = "main_window_user_moved";
constexpr std::chrono::milliseconds kCheckDelay{500};

std::atomic<uint64_t>& check_requests() {
    static std::atomic<uint64_t> counter{0};
    return counter;
}

// The row's value; a database error counts as no row.
std::optional<std::string> user_moved_row(state::AppState& state) {
    auto db = lock(state.store);
    auto row = db->setting(kUserMovedRow);
    return row ? *row : std::nullopt;
}

}  // namespace

void show_main_window(state::App& app) {
    auto& host = app.host();
    if (!host.has_window("main")) return;
    (void)host.show_window("main");
    if (!host.eval_script("main", kReloadIfEmptyScript)) (void)host.reload_window("main");
    (void)host.unminimize_window("main");
    (void)host.focus_window("main");
    schedule_main_window_check(app);
}

void schedule_main_window_check(state::App& app) {
    auto state = app.state();
    if (!state) return;
    if (user_moved_row(*state) == "1") return;
    uint64_t request = ++check_requests();
    std::thread([&app, state, request] {
        std::this_thread::sleep_for(kCheckDelay);
        if (check_requests().load() != request) return;
        (void)post_to_live_app(&app, [state, request] {
            if (check_requests().load() != request) return;
            (void)user_moved_row(*state);
        });
    }).detach();
}

}  // namespace kv::app
