// A GTK window with one focused text entry, for the paste tests: whatever the entry holds is
// written to a file each time it changes.
//   kv_gtk_entry READY_FILE TEXT_FILE CLIPBOARD_TEXT
// Once the window is shown it puts CLIPBOARD_TEXT on the CLIPBOARD (owning it), then writes
// its X window id in decimal to READY_FILE, and runs until it is killed.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <fstream>

namespace {

const char* g_ready_file = nullptr;
const char* g_text_file = nullptr;
const char* g_clipboard = nullptr;

void on_changed(GtkEditable* entry, gpointer) {
    std::ofstream(g_text_file, std::ios::trunc) << gtk_entry_get_text(GTK_ENTRY(entry));
}

gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), g_clipboard, -1);
    std::ofstream(g_ready_file) << GDK_WINDOW_XID(gtk_widget_get_window(window)) << "\n";
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        g_printerr("usage: kv_gtk_entry READY_FILE TEXT_FILE CLIPBOARD_TEXT\n");
        return 2;
    }
    g_setenv("GDK_BACKEND", "x11", TRUE);
    g_ready_file = argv[1];
    g_text_file = argv[2];
    g_clipboard = argv[3];
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Paste here");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    gtk_widget_set_events(window, gtk_widget_get_events(window) | GDK_STRUCTURE_MASK);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    gtk_main();
    return 0;
}
