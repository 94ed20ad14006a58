// The inside of the GTK host, shared by its source files (gtk_host.cpp: loop, hand-over and
// windows; gtk_web.cpp: web views, pages, calls and events; gtk_tray.cpp: tray, clipboard,
// notifications and dialogs). Not for use outside shell/desktop.
//
// Everything that holds a GTK or WebKit object is touched on the GTK thread only; the hand-over
// queue, the loop state and the handlers are guarded and may be touched from any thread.
#pragma once

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/lock.h"
#include "shell/desktop/gtk_host.h"
#include "shell/desktop/x11_keys.h"

typedef struct _AppIndicator AppIndicator;

namespace kv::shell::desktop {

inline constexpr std::chrono::milliseconds kWindowCallTimeout{5000};

struct DeskWindow {
    std::string label;
    WindowConfig config;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false;
    std::vector<std::string> waiting_scripts;  // events for a page that is still loading
    bool content_protected = false;
    // What the program asked for and the window manager has not answered yet (logical
    // pixels). Until it answers, this is what the window's place and size read as. A window
    // manager may shift a window that is moved and resized in one request, so a position it
    // did not give is asked for once more.
    std::optional<std::pair<int, int>> asked_position;
    std::optional<std::pair<int, int>> asked_size;
    bool position_asked_again = false;
    bool allow_foreign_load = false;
    // The focus is leaving for a keyboard grab (a global shortcut's, while its key is down),
    // not for another window: set by the X event filter just before GTK reports that loss.
    bool focus_to_grab = false;
    // The part that takes the pointer (set_input_region); none: the whole window. Kept so that
    // the window's cut can follow a compositing manager that starts or stops.
    std::optional<LogicalRect> pointer_region;
    // Shown or hidden by the program already: the configuration's `visible` no longer decides
    // whether `run` shows it.
    bool visibility_asked = false;
    GtkHost::Impl* host = nullptr;
};

struct TrayItem {
    std::string id;
    GtkWidget* widget = nullptr;
    gulong handler = 0;
    bool check = false;
};

struct GtkHost::Impl {
    struct Task {
        std::function<void()> run;
        std::function<void()> cancel;  // when the loop ends before the task ran
        guint source = 0;
        Impl* impl = nullptr;
    };
    struct Inbox {
        bool accepting = true;
        std::map<Task*, std::shared_ptr<Task>> tasks;
    };
    struct LoopState {
        bool exit_pending = false;
        bool ended = false;
        std::optional<int> exit_code;
        bool restart = false;
    };
    struct Handlers {
        WindowEventHandler window_events;
        CommandHandler commands;
        MenuHandler menu;
    };

    AppConfig config;
    std::thread::id gtk_thread;
    base::Guarded<Inbox> inbox;
    base::Guarded<LoopState> loop;
    base::Guarded<Handlers> handlers;
    // Read by replies that may outlive the host.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    // GTK thread only.
    WebKitWebContext* context = nullptr;
    std::map<std::string, std::unique_ptr<DeskWindow>, std::less<>> windows;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::vector<TrayItem> tray_items;
    std::string tray_title;
    std::string icon_dir;
    int icon_dir_lock = -1;  // the shared lock that marks icon_dir as in use
    X11KeyGrabs keys;
    bool protection_logged = false;
    bool notify_ready = false;
    gulong composited_handler = 0;  // the screen's "composited-changed"

    [[nodiscard]] bool on_gtk_thread() const { return std::this_thread::get_id() == gtk_thread; }

    // Queues `run` for the GTK thread; false (and `cancel` is run) when the loop has ended.
    bool enqueue(std::function<void()> run, std::function<void()> cancel);
    void cancel_all();

    // Runs `f` on the GTK thread and answers its value: at once on the GTK thread itself,
    // else handed over and waited for, `failed(reason)` when the loop has ended or does not
    // answer within `timeout` (none: wait as long as it takes).
    template <class R>
    R call(std::function<R()> f, std::optional<std::chrono::milliseconds> timeout,
           const std::function<R(std::string)>& failed);
    template <class R>
    R call_result(std::function<R()> f) {
        return call<R>(std::move(f), kWindowCallTimeout,
                       [](std::string why) -> R { return fail(std::move(why)); });
    }

    DeskWindow* find(std::string_view label);

    // gtk_web.cpp
    void build_context();
    Status build_web_view(DeskWindow& window);
    void run_script(DeskWindow& window, const std::string& script);
    void deliver_call(DeskWindow& window, const std::string& message);
    void on_load_changed(DeskWindow& window, WebKitLoadEvent event);

    // gtk_host.cpp
    void window_event(const std::string& label, WindowEventKind kind);
    bool close_requested(DeskWindow& window);
    void on_configure(DeskWindow& window);
    void window_gone(DeskWindow& window);
    // Gives the window its pointer region and, without a compositing manager, its cut.
    void apply_region(DeskWindow& window);
    void composited_changed();

    // gtk_tray.cpp
    Status build_tray(const TrayConfig& tray);
    void destroy_tray();
    TrayItem* tray_item(std::string_view id);
};

template <class R>
R GtkHost::Impl::call(std::function<R()> f, std::optional<std::chrono::milliseconds> timeout,
                      const std::function<R(std::string)>& failed) {
    if (on_gtk_thread()) return f();
    // 0: queued, 1: running or done, 2: given up. Whoever moves it from 0 decides.
    struct Shared {
        std::atomic<int> phase{0};
        std::promise<R> promise;
    };
    auto shared = std::make_shared<Shared>();
    std::future<R> answer = shared->promise.get_future();
    bool queued = enqueue(
        [shared, f = std::move(f)] {
            int queued_phase = 0;
            if (!shared->phase.compare_exchange_strong(queued_phase, 1)) return;
            shared->promise.set_value(f());
        },
        [shared, failed] {
            int queued_phase = 0;
            if (shared->phase.compare_exchange_strong(queued_phase, 2))
                shared->promise.set_value(failed("the desktop loop has ended"));
        });
    if (!queued) return failed("the desktop loop has ended");
    if (!timeout) return answer.get();
    if (answer.wait_for(*timeout) == std::future_status::ready) return answer.get();
    int queued_phase = 0;
    if (shared->phase.compare_exchange_strong(queued_phase, 2))
        return failed(
            fmt::format("the desktop did not answer within {} s", timeout->count() / 1000));
    return answer.get();  // it started meanwhile: it finishes on the GTK thread
}

}  // namespace kv::shell::desktop
