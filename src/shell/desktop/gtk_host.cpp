#include "shell/desktop/gtk_host.h"

#include <fmt/format.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "base/log.h"
#include "shell/desktop/bridge.h"
#include "shell/desktop/desktop_module.h"
#include "shell/desktop/gtk_host_impl.h"
#include "shell/desktop/x11_include.h"

namespace kv::shell::desktop {
namespace {

using base::log::kRootTarget;

std::unexpected<Error> no_window(std::string_view label) {
    return fail(fmt::format("there is no window \"{}\"", label));
}

// The thread that opened the display; WebKit keeps it as its main thread for good.
struct DisplayOwner {
    bool opened = false;
    std::thread::id thread;
};
base::Guarded<DisplayOwner>& display_owner() {
    static base::Guarded<DisplayOwner> owner;
    return owner;
}

Status open_display() {
    auto owner = base::lock(display_owner());
    if (owner->opened) {
        if (owner->thread != std::this_thread::get_id())
            return fail("the desktop host must be made on the thread that opened the display");
        return ok();
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return fail(std::string(kNoDisplay));
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
        return fail(fmt::format("cannot open the X display {}", display));
    owner->opened = true;
    owner->thread = std::this_thread::get_id();
    return ok();
}

gboolean run_task(gpointer data) {
    auto* raw = static_cast<GtkHost::Impl::Task*>(data);
    std::shared_ptr<GtkHost::Impl::Task> task;
    {
        auto inbox = base::lock(raw->impl->inbox);
        auto it = inbox->tasks.find(raw);
        if (it == inbox->tasks.end()) return G_SOURCE_REMOVE;
        task = std::move(it->second);
        inbox->tasks.erase(it);
    }
    task->run();
    return G_SOURCE_REMOVE;
}

Monitor to_monitor(GdkMonitor* monitor) {
    Monitor m;
    const char* model = gdk_monitor_get_model(monitor);
    m.name = model ? model : "";
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    m.position = {area.x * scale, area.y * scale};
    m.size = {static_cast<uint32_t>(area.width * scale),
              static_cast<uint32_t>(area.height * scale)};
    gdk_monitor_get_workarea(monitor, &area);
    m.work_position = {area.x * scale, area.y * scale};
    m.work_size = {static_cast<uint32_t>(area.width * scale),
                   static_cast<uint32_t>(area.height * scale)};
    m.scale_factor = scale;
    return m;
}

GdkMonitor* primary_gdk_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
    if (gdk_display_get_n_monitors(display) > 0) return gdk_display_get_monitor(display, 0);
    return nullptr;
}

GdkMonitor* monitor_of(GtkWidget* window) {
    gtk_widget_realize(window);
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(window));
    return monitor ? monitor : primary_gdk_monitor();
}

// The window's frame in logical pixels as the window manager shows it (for a window that is
// not mapped: the place and size GTK keeps for it).
GdkRectangle shown_frame(GtkWidget* window) {
    GdkRectangle r{};
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk && gtk_widget_get_mapped(window)) {
        gdk_window_get_frame_extents(gdk, &r);
        return r;
    }
    gtk_window_get_position(GTK_WINDOW(window), &r.x, &r.y);
    gtk_window_get_size(GTK_WINDOW(window), &r.width, &r.height);
    return r;
}

// The same, with what the program asked for and the window manager has not answered yet.
GdkRectangle frame_of(const DeskWindow& w) {
    GdkRectangle r = shown_frame(w.window);
    if (w.asked_position) std::tie(r.x, r.y) = *w.asked_position;
    if (w.asked_size) std::tie(r.width, r.height) = *w.asked_size;
    return r;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<DeskWindow*>(data);
    return window->host->close_requested(*window) ? FALSE : TRUE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<DeskWindow*>(data);
    window->host->window_event(window->label, WindowEventKind::Focused);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<DeskWindow*>(data);
    // A keyboard grab is not the user leaving the window: pressing the recall shortcut over
    // the overlay must find it still visible, so that the press hides it. When the focus
    // really moves on, X reports that change too.
    if (std::exchange(window->focus_to_grab, false)) return FALSE;
    window->host->window_event(window->label, WindowEventKind::Unfocused);
    return FALSE;
}

int xinput_opcode() {
    static const int opcode = [] {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display)) return -1;
        int op = 0, first_event = 0, first_error = 0;
        if (!XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XInputExtension", &op, &first_event,
                             &first_error))
            return -1;
        return op;
    }();
    return opcode;
}

// Sees each X event of a window before GTK does, to tell a focus loss to a keyboard grab
// (mode "grab") from one to another window; GTK reports both alike. GDK reads focus changes
// through XInput 2 where the server has it, else through the core events.
GdkFilterReturn watch_focus_mode(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* window = static_cast<DeskWindow*>(data);
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type == FocusOut) {
        window->focus_to_grab = event->xfocus.mode == NotifyGrab;
    } else if (event->type == FocusIn) {
        window->focus_to_grab = false;
    } else if (event->type == GenericEvent && event->xcookie.extension == xinput_opcode() &&
               event->xcookie.data) {
        if (event->xcookie.evtype == XI_FocusOut) {
            const auto* focus = static_cast<const XIFocusOutEvent*>(event->xcookie.data);
            window->focus_to_grab = focus->mode == XINotifyGrab;
        } else if (event->xcookie.evtype == XI_FocusIn) {
            window->focus_to_grab = false;
        }
    }
    return GDK_FILTER_CONTINUE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<DeskWindow*>(data);
    window->host->on_configure(*window);
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<DeskWindow*>(data);
    window->host->window_gone(*window);
}

Status build_window(GtkHost::Impl& impl, const WindowConfig& config) {
    if (impl.windows.contains(config.label))
        return fail(fmt::format("two windows are labelled \"{}\"", config.label));
    auto desk = std::make_unique<DeskWindow>();
    desk->label = config.label;
    desk->config = config;
    desk->host = &impl;

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    desk->window = widget;
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_role(window, config.label.c_str());
    gtk_widget_set_name(widget, config.label.c_str());
    gtk_window_set_default_size(window, static_cast<int>(std::lround(config.size.width)),
                                static_cast<int>(std::lround(config.size.height)));
    if (config.min_size) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(std::lround(config.min_size->width));
        geometry.min_height = static_cast<int>(std::lround(config.min_size->height));
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(window, config.decorations);
    // A window without a frame cannot be resized by the user anyway; keeping GTK's resizable
    // flag on lets the program size it (GTK ignores resizes of a window marked fixed).
    if (config.decorations) gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
    gtk_window_set_accept_focus(window, config.focus);
    gtk_window_set_focus_on_map(window, config.focus);
    // A frameless window that never takes focus is a panel of the desktop (the notch): window
    // managers leave such a window where the program puts it, also partly off the screen.
    if (!config.decorations && !config.focus)
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DOCK);
    if (config.decorations) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config.transparent) {
        // The RGBA visual whenever the server has one, also without a compositing manager: a
        // window's visual cannot change once it is realized, and a compositing manager may
        // start at any time. Without one the transparent parts come out black: a window that
        // has them is cut to its region then (apply_region).
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
            gtk_widget_set_visual(widget, rgba);
            gtk_widget_set_app_paintable(widget, TRUE);
        }
    }
    DeskWindow* raw = desk.get();
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), raw);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), raw);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), raw);

    if (auto built = impl.build_web_view(*raw); !built) {
        g_signal_handlers_disconnect_by_data(widget, raw);
        gtk_widget_destroy(widget);
        return built;
    }
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(raw->view));
    gtk_widget_show(GTK_WIDGET(raw->view));
    gtk_widget_realize(widget);
    if (GdkWindow* gdk = gtk_widget_get_window(widget))
        gdk_window_add_filter(gdk, watch_focus_mode, raw);
    // Keys typed into the window go to its page, also before it was ever clicked.
    gtk_widget_grab_focus(GTK_WIDGET(raw->view));
    impl.windows.emplace(config.label, std::move(desk));
    webkit_web_view_load_uri(raw->view, page_uri(config.page).c_str());
    // A window that is visible from the start is shown by `run`, once start-up has passed.
    return ok();
}

// The region's pixels: the rectangle less, at each of its two lower corners, what lies outside
// the corner's quarter circle (a pixel stays when its centre lies inside).
cairo_region_t* rounded_region(const cairo_rectangle_int_t& box, int radius) {
    radius = std::min({radius, box.width / 2, box.height});
    if (radius <= 0) return cairo_region_create_rectangle(&box);
    cairo_rectangle_int_t upper{box.x, box.y, box.width, box.height - radius};
    cairo_region_t* region = cairo_region_create_rectangle(&upper);
    for (int row = box.height - radius; row < box.height; ++row) {
        const double dy = row + 0.5 - (box.height - radius);
        const double r = radius;
        const int inset = static_cast<int>(std::ceil(r - std::sqrt(r * r - dy * dy) - 0.5));
        if (box.width - 2 * inset <= 0) continue;
        cairo_rectangle_int_t line{box.x + inset, box.y + row, box.width - 2 * inset, 1};
        cairo_region_union_rectangle(region, &line);
    }
    return region;
}

void on_composited_changed(GdkScreen*, gpointer data) {
    static_cast<GtkHost::Impl*>(data)->composited_changed();
}

}  // namespace

// --- Hand-over to the GTK thread --------------------------------------------------------------

bool GtkHost::Impl::enqueue(std::function<void()> run, std::function<void()> cancel) {
    auto task = std::make_shared<Task>();
    task->run = std::move(run);
    task->cancel = std::move(cancel);
    task->impl = this;
    {
        auto box = base::lock(inbox);
        if (box->accepting) {
            task->source = g_idle_add_full(G_PRIORITY_DEFAULT, run_task, task.get(), nullptr);
            box->tasks.emplace(task.get(), task);
            return true;
        }
    }
    if (task->cancel) task->cancel();
    return false;
}

void GtkHost::Impl::cancel_all() {
    std::map<Task*, std::shared_ptr<Task>> dropped;
    {
        auto box = base::lock(inbox);
        box->accepting = false;
        dropped.swap(box->tasks);
    }
    for (auto& [raw, task] : dropped) {
        g_source_remove(task->source);
        if (task->cancel) task->cancel();
    }
}

DeskWindow* GtkHost::Impl::find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

// --- Window events ----------------------------------------------------------------------------

void GtkHost::Impl::window_event(const std::string& label, WindowEventKind kind) {
    WindowEventHandler handler = base::lock(handlers)->window_events;
    if (handler) (void)handler(WindowEvent{label, kind});
}

bool GtkHost::Impl::close_requested(DeskWindow& window) {
    WindowEventHandler handler = base::lock(handlers)->window_events;
    if (!handler) return true;
    return handler(WindowEvent{window.label, WindowEventKind::CloseRequested}) ==
           WindowEventResponse::Proceed;
}

void GtkHost::Impl::on_configure(DeskWindow& window) {
    window.asked_size.reset();
    if (window.asked_position) {
        auto [x, y] = *window.asked_position;
        GdkRectangle frame = shown_frame(window.window);
        if ((frame.x != x || frame.y != y) && !window.position_asked_again) {
            window.position_asked_again = true;
            gtk_window_move(GTK_WINDOW(window.window), x, y);
        } else {
            window.asked_position.reset();
        }
    }
    window_event(window.label, WindowEventKind::Moved);
}

void GtkHost::Impl::apply_region(DeskWindow& window) {
    if (!window.pointer_region) {
        gtk_widget_input_shape_combine_region(window.window, nullptr);
        gtk_widget_shape_combine_region(window.window, nullptr);
        return;
    }
    const LogicalRect& region = *window.pointer_region;
    cairo_rectangle_int_t box{static_cast<int>(std::lround(region.x)),
                              static_cast<int>(std::lround(region.y)),
                              std::max(0, static_cast<int>(std::lround(region.width))),
                              std::max(0, static_cast<int>(std::lround(region.height)))};
    // The X server hands the pointer to the window below wherever the input shape leaves a
    // hole. Without a compositing manager nothing shows through the window's transparent
    // parts: the window's own shape is cut to the region, its rounded corners too, so that
    // nothing else is drawn. With one, the whole window is drawn and its margin is clear.
    cairo_region_t* input = cairo_region_create_rectangle(&box);
    gtk_widget_input_shape_combine_region(window.window, input);
    cairo_region_destroy(input);
    if (gdk_screen_is_composited(gtk_widget_get_screen(window.window))) {
        gtk_widget_shape_combine_region(window.window, nullptr);
    } else {
        cairo_region_t* shape =
            rounded_region(box, static_cast<int>(std::lround(region.lower_radius)));
        gtk_widget_shape_combine_region(window.window, shape);
        cairo_region_destroy(shape);
    }
}

void GtkHost::Impl::composited_changed() {
    const bool composited = gdk_screen_is_composited(gdk_screen_get_default()) != FALSE;
    KV_INFO(kRootTarget, "desktop: a compositing manager {}", composited ? "runs now" : "is gone");
    for (auto& [label, window] : windows) {
        if (window->pointer_region) apply_region(*window);
        // A window that a compositing manager takes over starts from what the screen showed
        // under it, without its transparency: it is drawn anew.
        if (window->config.transparent) gtk_widget_queue_draw(window->window);
    }
}

void GtkHost::Impl::window_gone(DeskWindow& window) {
    std::string label = window.label;
    auto it = windows.find(label);
    if (it == windows.end()) return;
    std::unique_ptr<DeskWindow> gone = std::move(it->second);
    windows.erase(it);
    window_event(label, WindowEventKind::Destroyed);
}

// --- Life cycle -----------------------------------------------------------------------------

GtkHost::GtkHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<GtkHost>> GtkHost::create(const AppConfig& config) {
    KV_TRY(open_display());
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        return fail("the display is not an X11 display (an X11 session is needed)");
    auto impl = std::make_unique<Impl>();
    impl->config = config;
    impl->gtk_thread = std::this_thread::get_id();
    impl->build_context();
    std::unique_ptr<GtkHost> host(new GtkHost(std::move(impl)));
    for (const auto& window : config.windows) KV_TRY(build_window(*host->impl_, window));
    host->impl_->composited_handler =
        g_signal_connect(gdk_screen_get_default(), "composited-changed",
                         G_CALLBACK(on_composited_changed), host->impl_.get());
    return host;
}

GtkHost::~GtkHost() {
    Impl& impl = *impl_;
    impl.alive->store(false);
    if (impl.composited_handler)
        g_signal_handler_disconnect(gdk_screen_get_default(), impl.composited_handler);
    impl.cancel_all();
    impl.keys.release_all();
    impl.destroy_tray();
    while (!impl.windows.empty()) {
        std::unique_ptr<DeskWindow> window = std::move(impl.windows.begin()->second);
        impl.windows.erase(impl.windows.begin());
        g_signal_handlers_disconnect_by_data(window->window, window.get());
        if (window->view)
            g_signal_handlers_disconnect_by_data(
                webkit_web_view_get_user_content_manager(window->view), window.get());
        gtk_widget_destroy(window->window);
    }
    if (impl.context) g_object_unref(impl.context);
    // Let GTK finish the destruction it queued before another host takes the thread.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

int GtkHost::run(RunEventHandler on_run_event) {
    on_run_event(RunEvent{RunEventKind::Ready, std::nullopt});
    // Start-up has passed (a refused one ends in the handler, with its dialog alone on the
    // screen): the windows that are visible from the start come up now, unless the program
    // has shown or hidden them itself meanwhile.
    for (auto& [label, window] : impl_->windows)
        if (window->config.visible && !window->visibility_asked) gtk_widget_show(window->window);
    gtk_main();
    std::optional<int> code;
    bool restart = false;
    {
        auto loop = base::lock(impl_->loop);
        loop->ended = true;
        code = loop->exit_code;
        restart = loop->restart;
    }
    impl_->cancel_all();
    if (!restart) on_run_event(RunEvent{RunEventKind::ExitRequested, code});
    on_run_event(RunEvent{RunEventKind::Exit, code});
    return code.value_or(0);
}

void GtkHost::post(std::function<void()> task) {
    (void)impl_->enqueue(std::move(task), {});
}

void GtkHost::request_exit(std::optional<int> code) {
    {
        auto loop = base::lock(impl_->loop);
        // A stop asked while a restart is pending wins: the program ends instead.
        if (loop->restart) {
            loop->restart = false;
            loop->exit_code = code;
        }
        if (loop->exit_pending || loop->ended) return;
        loop->exit_pending = true;
        loop->exit_code = code;
    }
    (void)impl_->enqueue(
        [this] {
            // The windows and the tray go at once: the rest of the end (threads, helpers, the
            // model servers) may take a moment, and must not look like a program still there.
            for (auto& [label, window] : impl_->windows) gtk_widget_hide(window->window);
            if (impl_->indicator)
                app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
            gdk_display_flush(gdk_display_get_default());
            // Before the loop runs (a refused start's dialog, which the stop closes) there is
            // no loop to end.
            if (gtk_main_level() > 0) gtk_main_quit();
        },
        {});
}

void GtkHost::request_restart() {
    {
        auto loop = base::lock(impl_->loop);
        if (loop->exit_pending || loop->ended) return;
        loop->exit_pending = true;
        loop->restart = true;
    }
    (void)impl_->enqueue([] { gtk_main_quit(); }, {});
}

bool GtkHost::restart_requested() const {
    return base::lock(impl_->loop)->restart;
}

// --- Windows ----------------------------------------------------------------------------------

namespace {

// Runs `op` on the window's GTK widget on the GTK thread.
Status with_window(GtkHost::Impl& impl, std::string_view label,
                   std::function<Status(DeskWindow&)> op) {
    return impl.call_result<Status>(
        [&impl, label = std::string(label), op = std::move(op)]() -> Status {
            DeskWindow* window = impl.find(label);
            if (!window) return no_window(label);
            return op(*window);
        });
}

template <class T>
Result<T> read_window(GtkHost::Impl& impl, std::string_view label,
                      std::function<Result<T>(DeskWindow&)> op) {
    return impl.call_result<Result<T>>(
        [&impl, label = std::string(label), op = std::move(op)]() -> Result<T> {
            DeskWindow* window = impl.find(label);
            if (!window) return no_window(label);
            return op(*window);
        });
}

}  // namespace

bool GtkHost::has_window(std::string_view label) {
    return impl_->call<bool>(
        [this, label = std::string(label)] { return impl_->find(label) != nullptr; },
        kWindowCallTimeout, [](std::string) { return false; });
}

Status GtkHost::show_window(std::string_view label) {
    return with_window(*impl_, label, [](DeskWindow& w) {
        w.visibility_asked = true;
        gtk_widget_show(w.window);
        return ok();
    });
}

Status GtkHost::hide_window(std::string_view label) {
    return with_window(*impl_, label, [](DeskWindow& w) {
        w.visibility_asked = true;
        gtk_widget_hide(w.window);
        return ok();
    });
}

Status GtkHost::focus_window(std::string_view label) {
    return with_window(*impl_, label, [this](DeskWindow& w) {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        // The time of the shortcut that asked for the window, else a current server time, so
        // that the window manager's focus-stealing rule lets it in.
        auto time = static_cast<guint32>(impl_->keys.handled_event_time());
        if (time == 0) time = gdk ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
        gtk_widget_grab_focus(GTK_WIDGET(w.view));
        gtk_window_present_with_time(GTK_WINDOW(w.window), time);
        return ok();
    });
}

Status GtkHost::unminimize_window(std::string_view label) {
    return with_window(*impl_, label, [](DeskWindow& w) {
        gtk_window_deiconify(GTK_WINDOW(w.window));
        return ok();
    });
}

Status GtkHost::center_window(std::string_view label) {
    return with_window(*impl_, label, [](DeskWindow& w) -> Status {
        GdkMonitor* monitor = monitor_of(w.window);
        if (!monitor) return fail("no monitor is known");
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        GdkRectangle frame = frame_of(w);
        int x = area.x + (area.width - frame.width) / 2;
        int y = area.y + (area.height - frame.height) / 2;
        w.asked_position = {x, y};
        w.position_asked_again = false;
        gtk_window_move(GTK_WINDOW(w.window), x, y);
        return ok();
    });
}

Status GtkHost::reload_window(std::string_view label) {
    return with_window(*impl_, label, [](DeskWindow& w) {
        webkit_web_view_reload(w.view);
        return ok();
    });
}

Status GtkHost::eval_script(std::string_view label, std::string_view script) {
    return with_window(*impl_, label, [this, script = std::string(script)](DeskWindow& w) {
        impl_->run_script(w, script);
        return ok();
    });
}

Status GtkHost::set_always_on_top(std::string_view label, bool on) {
    return with_window(*impl_, label, [on](DeskWindow& w) {
        gtk_window_set_keep_above(GTK_WINDOW(w.window), on);
        return ok();
    });
}

Status GtkHost::set_content_protection(std::string_view label, bool on) {
    return with_window(*impl_, label, [this, on](DeskWindow& w) {
        // X11 has no counterpart of a display affinity: any client may read the screen. The
        // wish is kept so that it is known, and said once.
        w.content_protected = on;
        if (on && !impl_->protection_logged) {
            impl_->protection_logged = true;
            KV_INFO(kRootTarget,
                    "windows: X11 cannot keep a window out of screen captures; {} stays capturable",
                    w.label);
        }
        return ok();
    });
}

Status GtkHost::set_window_position(std::string_view label, LogicalPosition position) {
    return with_window(*impl_, label, [position](DeskWindow& w) {
        int x = static_cast<int>(std::lround(position.x));
        int y = static_cast<int>(std::lround(position.y));
        w.asked_position = {x, y};
        w.position_asked_again = false;
        gtk_window_move(GTK_WINDOW(w.window), x, y);
        return ok();
    });
}

Status GtkHost::set_window_size(std::string_view label, LogicalSize size) {
    return with_window(*impl_, label, [size](DeskWindow& w) {
        int width = std::max(1, static_cast<int>(std::lround(size.width)));
        int height = std::max(1, static_cast<int>(std::lround(size.height)));
        // A frameless window's frame is the window itself, so the size asked is what it
        // will read as; a decorated one gets its frame around it.
        if (!w.config.decorations) w.asked_size = {width, height};
        gtk_window_resize(GTK_WINDOW(w.window), width, height);
        return ok();
    });
}

Status GtkHost::set_fullscreen(std::string_view label, bool on) {
    return with_window(*impl_, label, [on](DeskWindow& w) {
        // The window manager decides the size; what was asked before no longer holds.
        w.asked_position.reset();
        w.asked_size.reset();
        if (on)
            gtk_window_fullscreen(GTK_WINDOW(w.window));
        else
            gtk_window_unfullscreen(GTK_WINDOW(w.window));
        return ok();
    });
}

Status GtkHost::set_input_region(std::string_view label, std::optional<LogicalRect> region) {
    return with_window(*impl_, label, [this, region](DeskWindow& w) {
        w.pointer_region = region;
        impl_->apply_region(w);
        return ok();
    });
}

Result<bool> GtkHost::is_visible(std::string_view label) {
    return read_window<bool>(*impl_, label, [](DeskWindow& w) -> Result<bool> {
        return gtk_widget_get_visible(w.window) != FALSE;
    });
}

Result<PhysicalPosition> GtkHost::outer_position(std::string_view label) {
    return read_window<PhysicalPosition>(
        *impl_, label, [](DeskWindow& w) -> Result<PhysicalPosition> {
            int scale = gtk_widget_get_scale_factor(w.window);
            GdkRectangle frame = frame_of(w);
            return PhysicalPosition{frame.x * scale, frame.y * scale};
        });
}

Result<PhysicalSize> GtkHost::outer_size(std::string_view label) {
    return read_window<PhysicalSize>(*impl_, label, [](DeskWindow& w) -> Result<PhysicalSize> {
        int scale = gtk_widget_get_scale_factor(w.window);
        GdkRectangle frame = frame_of(w);
        return PhysicalSize{static_cast<uint32_t>(std::max(0, frame.width * scale)),
                            static_cast<uint32_t>(std::max(0, frame.height * scale))};
    });
}

Result<double> GtkHost::scale_factor(std::string_view label) {
    return read_window<double>(*impl_, label, [](DeskWindow& w) -> Result<double> {
        return static_cast<double>(gtk_widget_get_scale_factor(w.window));
    });
}

Result<Monitor> GtkHost::current_monitor(std::string_view label) {
    return read_window<Monitor>(*impl_, label, [](DeskWindow& w) -> Result<Monitor> {
        GdkMonitor* monitor = monitor_of(w.window);
        if (!monitor) return fail("no monitor is known");
        return to_monitor(monitor);
    });
}

Result<Monitor> GtkHost::primary_monitor() {
    return impl_->call_result<Result<Monitor>>([]() -> Result<Monitor> {
        GdkMonitor* monitor = primary_gdk_monitor();
        if (!monitor) return fail("no monitor is known");
        return to_monitor(monitor);
    });
}

Result<PhysicalPosition> GtkHost::cursor_position() {
    return impl_->call_result<Result<PhysicalPosition>>([]() -> Result<PhysicalPosition> {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        ::Window root = 0, child = 0;
        int root_x = 0, root_y = 0, x = 0, y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x,
                           &y, &mask))
            return fail("the pointer is on another screen");
        return PhysicalPosition{root_x, root_y};
    });
}

void GtkHost::set_window_event_handler(WindowEventHandler handler) {
    base::lock(impl_->handlers)->window_events = std::move(handler);
}

// --- Shortcuts ----------------------------------------------------------------------------------

Status GtkHost::register_shortcut(std::string_view accelerator, ShortcutHandler handler) {
    return impl_->call_result<Status>(
        [this, accel = std::string(accelerator), handler = std::move(handler)] {
            return impl_->keys.grab(accel, handler);
        });
}

Status GtkHost::unregister_shortcut(std::string_view accelerator) {
    return impl_->call_result<Status>(
        [this, accel = std::string(accelerator)] { return impl_->keys.release(accel); });
}

// --- For tests and diagnostics
// --------------------------------------------------------------------

Result<unsigned long> GtkHost::x11_window(std::string_view label) {
    return read_window<unsigned long>(*impl_, label, [](DeskWindow& w) -> Result<unsigned long> {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        if (!gdk) return fail("the window has no X window yet");
        return static_cast<unsigned long>(GDK_WINDOW_XID(gdk));
    });
}

}  // namespace kv::shell::desktop
