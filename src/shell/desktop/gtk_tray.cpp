// The tray icon and its menu (libayatana-appindicator3, which speaks the StatusNotifierItem
// protocol and falls back to the older X tray), desktop notifications and native dialogs.
#include <fcntl.h>
#include <fmt/format.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <limits>

#include "base/log.h"
#include "base/stop.h"
#include "shell/desktop/gtk_host.h"
#include "shell/desktop/gtk_host_impl.h"
#include "shell/desktop/tray_fallback.h"

namespace kv::shell::desktop {
namespace {

using base::log::kRootTarget;

constexpr std::string_view kIconName = "kovalune-tray";

struct ItemActivation {
    GtkHost::Impl* impl;
    std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* activation = static_cast<ItemActivation*>(data);
    Host::MenuHandler handler = base::lock(activation->impl->handlers)->menu;
    if (handler) handler(activation->id);
}

void free_activation(gpointer data, GClosure*) {
    delete static_cast<ItemActivation*>(data);
}

// Decodes the picture first: one that does not decode is the caller's error, not a blank icon.
Status check_picture(const std::vector<uint8_t>& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool good = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                gdk_pixbuf_loader_close(loader, &error) && gdk_pixbuf_loader_get_pixbuf(loader);
    std::string why = error ? error->message : "the picture is empty";
    if (error) g_error_free(error);
    if (!good) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    if (!good) return fail(fmt::format("the tray icon cannot be decoded: {}", why));
    return ok();
}

// The indicator takes an icon by name from a folder: the picture goes into a private folder
// of its own for the life of the tray. A folder whose picture cannot be written goes again.
Result<std::string> write_icon(const std::vector<uint8_t>& png) {
    GError* error = nullptr;
    char* dir = g_dir_make_tmp("kovalune-tray-XXXXXX", &error);
    if (!dir) {
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail(fmt::format("cannot make a folder for the tray icon: {}", why));
    }
    std::string folder = dir;
    g_free(dir);
    std::string file = folder + "/" + std::string(kIconName) + ".png";
    if (!g_file_set_contents(file.c_str(), reinterpret_cast<const char*>(png.data()),
                             static_cast<gssize>(png.size()), &error)) {
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return fail(fmt::format("cannot write the tray icon: {}", why));
    }
    return folder;
}

}  // namespace

TrayItem* GtkHost::Impl::tray_item(std::string_view id) {
    for (auto& item : tray_items)
        if (item.id == id) return &item;
    return nullptr;
}

Status GtkHost::Impl::build_tray(const TrayConfig& tray) {
    if (indicator) return fail("the tray is built already");
    KV_TRY(check_picture(tray.icon_png));
    icon_dir = KV_TRY(write_icon(tray.icon_png));
    // A shared lock on the folder for the life of the tray tells a later start, which removes
    // such folders left by a killed run once they are a day old, that this one is in use.
    icon_dir_lock = ::open(icon_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (icon_dir_lock >= 0) ::flock(icon_dir_lock, LOCK_SH);

    menu = gtk_menu_new();
    g_object_ref_sink(menu);
    for (const auto& spec : tray.menu) {
        GtkWidget* widget = nullptr;
        switch (spec.kind) {
            case MenuItemKind::Separator:
                widget = gtk_separator_menu_item_new();
                break;
            case MenuItemKind::Check:
                // The text after a tab is the shortcut hint; the indicator has no column for
                // it, so it stays in the label.
                widget = gtk_check_menu_item_new_with_label(spec.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), spec.checked);
                break;
            case MenuItemKind::Item:
                widget = gtk_menu_item_new_with_label(spec.text.c_str());
                break;
        }
        gtk_widget_set_sensitive(widget, spec.enabled);
        TrayItem item;
        item.id = spec.id;
        item.widget = widget;
        item.check = spec.kind == MenuItemKind::Check;
        if (spec.kind != MenuItemKind::Separator) {
            item.handler = g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                                                 new ItemActivation{this, spec.id}, free_activation,
                                                 GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        gtk_widget_show(widget);
        tray_items.push_back(std::move(item));
    }

    std::string indicator_id = fmt::format("{}.{}", config.identifier, tray.id);
    indicator = new_tray_indicator(indicator_id, std::string(kIconName), icon_dir);
    // The indicator has no tooltip; its title is what hosts show in its place.
    tray_title = tray.tooltip;
    app_indicator_set_title(indicator, tray.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return ok();
}

void GtkHost::Impl::destroy_tray() {
    if (indicator) {
        g_object_unref(indicator);
        indicator = nullptr;
    }
    if (menu) {
        gtk_widget_destroy(menu);
        g_object_unref(menu);
        menu = nullptr;
    }
    tray_items.clear();
    if (!icon_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(icon_dir, ignored);
        icon_dir.clear();
    }
    if (icon_dir_lock >= 0) {
        ::close(icon_dir_lock);
        icon_dir_lock = -1;
    }
}

Status GtkHost::create_tray(const TrayConfig& tray, MenuHandler on_menu) {
    base::lock(impl_->handlers)->menu = std::move(on_menu);
    return impl_->call_result<Status>([this, tray] { return impl_->build_tray(tray); });
}

Status GtkHost::set_menu_item_text(std::string_view item_id, std::string_view text) {
    return impl_->call_result<Status>(
        [this, id = std::string(item_id), text = std::string(text)]() -> Status {
            TrayItem* item = impl_->tray_item(id);
            if (!item || !item->handler)
                return fail(fmt::format("there is no menu item \"{}\"", id));
            gtk_menu_item_set_label(GTK_MENU_ITEM(item->widget), text.c_str());
            return ok();
        });
}

Status GtkHost::set_menu_item_checked(std::string_view item_id, bool checked) {
    return impl_->call_result<Status>([this, id = std::string(item_id), checked]() -> Status {
        TrayItem* item = impl_->tray_item(id);
        if (!item || !item->check) return fail(fmt::format("there is no check item \"{}\"", id));
        // Setting the mark activates the item in GTK: not a click, so the menu handler is held.
        g_signal_handler_block(item->widget, item->handler);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->widget), checked);
        g_signal_handler_unblock(item->widget, item->handler);
        return ok();
    });
}

std::vector<MenuItemSpec> GtkHost::tray_menu() {
    return impl_->call<std::vector<MenuItemSpec>>(
        [this] {
            std::vector<MenuItemSpec> items;
            for (const auto& item : impl_->tray_items) {
                MenuItemSpec spec;
                spec.id = item.id;
                if (GTK_IS_SEPARATOR_MENU_ITEM(item.widget)) {
                    spec.kind = MenuItemKind::Separator;
                } else {
                    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item.widget));
                    spec.text = label ? label : "";
                    if (item.check) {
                        spec.kind = MenuItemKind::Check;
                        spec.checked =
                            gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item.widget));
                    }
                }
                spec.enabled = gtk_widget_get_sensitive(item.widget);
                items.push_back(std::move(spec));
            }
            return items;
        },
        kWindowCallTimeout, [](std::string) { return std::vector<MenuItemSpec>{}; });
}

Status GtkHost::activate_menu_item(std::string_view item_id) {
    return impl_->call_result<Status>([this, id = std::string(item_id)]() -> Status {
        TrayItem* item = impl_->tray_item(id);
        if (!item || !item->handler) return fail(fmt::format("there is no menu item \"{}\"", id));
        gtk_menu_item_activate(GTK_MENU_ITEM(item->widget));
        return ok();
    });
}

std::optional<std::string> GtkHost::tray_title() {
    return impl_->call<std::optional<std::string>>(
        [this]() -> std::optional<std::string> {
            if (!impl_->indicator) return std::nullopt;
            return impl_->tray_title;
        },
        kWindowCallTimeout, [](std::string) { return std::optional<std::string>(); });
}

// --- Clipboard
// ------------------------------------------------------------------------------------

Status GtkHost::set_clipboard_text(std::string_view text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<gint>::max()))
        return fail("Could not place the specified text to the clipboard");
    return impl_->call_result<Status>([text = std::string(text)]() -> Status {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (!clipboard) return fail("Could not place the specified text to the clipboard");
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        gtk_clipboard_store(clipboard);
        return ok();
    });
}

// --- Notifications
// --------------------------------------------------------------------------------

Status GtkHost::notify(std::string_view title, std::string_view body) {
    return impl_->call_result<Status>([this, title = std::string(title),
                                       body = std::string(body)]() -> Status {
        if (!impl_->notify_ready) {
            if (!notify_init(impl_->config.product_name.c_str()))
                return fail("notifications are not available");
            impl_->notify_ready = true;
        }
        NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
        GError* error = nullptr;
        bool shown = notify_notification_show(note, &error);
        g_object_unref(note);
        if (!shown) {
            std::string why = error ? error->message : "unknown error";
            if (error) g_error_free(error);
            return fail(fmt::format("the notification could not be shown: {}", why));
        }
        return ok();
    });
}

// --- Dialogs
// --------------------------------------------------------------------------------------

namespace {

std::vector<std::string> run_chooser(const std::string& title, GtkFileChooserAction action,
                                     bool many, const FileFilter* filter) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
        action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Choose" : "_Open", GTK_RESPONSE_ACCEPT,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, many);
    if (filter && !filter->extensions.empty()) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter->name.c_str());
        for (const auto& ext : filter->extensions)
            gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, f);
    }
    std::vector<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* f = files; f; f = f->next) {
            chosen.emplace_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

}  // namespace

std::optional<std::string> GtkHost::pick_file(std::string_view title, const FileFilter& filter) {
    auto files = pick_files(title, filter);
    if (files.empty()) return std::nullopt;
    return files.front();
}

std::vector<std::string> GtkHost::pick_files(std::string_view title, const FileFilter& filter) {
    if (impl_->on_gtk_thread()) return {};  // a dialog would block the loop it needs
    return impl_->call<std::vector<std::string>>(
        [title = std::string(title), filter] {
            return run_chooser(title, GTK_FILE_CHOOSER_ACTION_OPEN, true, &filter);
        },
        std::nullopt, [](std::string) { return std::vector<std::string>{}; });
}

std::optional<std::string> GtkHost::pick_folder(std::string_view title) {
    if (impl_->on_gtk_thread()) return std::nullopt;
    auto chosen = impl_->call<std::vector<std::string>>(
        [title = std::string(title)] {
            return run_chooser(title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, nullptr);
        },
        std::nullopt, [](std::string) { return std::vector<std::string>{}; });
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
}

bool GtkHost::ask_yes_no(std::string_view title, std::string_view text) {
    if (impl_->on_gtk_thread()) return false;
    return impl_->call<bool>(
        [title = std::string(title), text = std::string(text)] {
            GtkWidget* dialog =
                gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                       GTK_BUTTONS_YES_NO, "%s", text.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
            bool yes = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_YES;
            gtk_widget_destroy(dialog);
            return yes;
        },
        std::nullopt, [](std::string) { return false; });
}

}  // namespace kv::shell::desktop

namespace {

// A stop asked while the refusal is shown (SIGTERM, say) closes it: the start ends as refused.
gboolean close_on_stop(gpointer dialog) {
    if (!kv::base::stop_requested()) return G_SOURCE_CONTINUE;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" int kv_desktop_show_refusal(const char* title, const char* sentence) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_NONE, "%s", sentence);
    if (!dialog) {
        if (notify_is_initted() || notify_init(title)) {
            NotifyNotification* note = notify_notification_new(title, sentence, nullptr);
            (void)notify_notification_show(note, nullptr);
            g_object_unref(note);
        }
        return -1;
    }
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Open the data folder", 1, "_Close",
                           GTK_RESPONSE_CLOSE, nullptr);
    const guint stop_watch = g_timeout_add(100, close_on_stop, dialog);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (g_main_context_find_source_by_id(nullptr, stop_watch)) g_source_remove(stop_watch);
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return response == 1 ? 1 : 0;
}
