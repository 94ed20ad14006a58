#include "shell/desktop/tray_fallback.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace kv::shell::desktop {
namespace {

// GtkStatusIcon is deprecated in GTK 3, yet it is what an X tray shows; the library's own stand-in
// is one too.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void show_status(AppIndicator* indicator, GtkStatusIcon* icon) {
    const gchar* folder = app_indicator_get_icon_theme_path(indicator);
    const gchar* name = app_indicator_get_icon(indicator);
    if (folder && name) {
        gchar* file = g_strdup_printf("%s/%s.png", folder, name);
        gtk_status_icon_set_from_file(icon, file);
        g_free(file);
    }
    const gchar* title = app_indicator_get_title(indicator);
    if (title) {
        gtk_status_icon_set_title(icon, title);
        gtk_status_icon_set_tooltip_text(icon, title);
    }
    gtk_status_icon_set_visible(
        icon, app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

void on_new_status(AppIndicator* indicator, const gchar*, gpointer icon) {
    show_status(indicator, GTK_STATUS_ICON(icon));
}

void on_title(GObject* indicator, GParamSpec*, gpointer icon) {
    show_status(APP_INDICATOR(indicator), GTK_STATUS_ICON(icon));
}

void pop_menu(AppIndicator* indicator) {
    if (GtkMenu* menu = app_indicator_get_menu(indicator)) gtk_menu_popup_at_pointer(menu, nullptr);
}

void on_activate(GtkStatusIcon*, gpointer indicator) {
    pop_menu(APP_INDICATOR(indicator));
}

void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer indicator) {
    pop_menu(APP_INDICATOR(indicator));
}

GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
    // Shown from its making, as a window of GTK's own, and never named: naming it makes its
    // window anew (see the header).
    GtkStatusIcon* icon = gtk_status_icon_new();
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(on_new_status), icon);
    g_signal_connect(indicator, "notify::title", G_CALLBACK(on_title), icon);
    g_signal_connect(icon, "activate", G_CALLBACK(on_activate), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), indicator);
    show_status(indicator, icon);
    return icon;
}

void drop_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
    g_signal_handlers_disconnect_by_data(indicator, icon);
    g_signal_handlers_disconnect_by_data(icon, indicator);
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void init_class(gpointer klass, gpointer) {
    auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
    indicator_class->fallback = make_status_icon;
    indicator_class->unfallback = drop_status_icon;
}

GType indicator_type() {
    static const GType type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "KvTrayIndicator", sizeof(AppIndicatorClass), init_class,
        sizeof(AppIndicator), nullptr, GTypeFlags(0));
    return type;
}

}  // namespace

AppIndicator* new_tray_indicator(const std::string& id, const std::string& icon_name,
                                 const std::string& icon_dir) {
    return APP_INDICATOR(g_object_new(indicator_type(), "id", id.c_str(), "category",
                                      "ApplicationStatus", "icon-name", icon_name.c_str(),
                                      "icon-theme-path", icon_dir.c_str(), nullptr));
}

}  // namespace kv::shell::desktop
