// A small GTK window for the accessibility tests: labels, an address field, a password field.
//   kv_gtk_window READY_FILE TITLE [LINE...]
// Each LINE becomes one more label under the two fixed ones.
// Once the window is shown it writes its X window id in decimal to READY_FILE, then runs
// until it is killed. Its accessibility bridge is on whatever the environment says
// (NO_AT_BRIDGE is cleared, since the tests are here to read it).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <fstream>

namespace {

const char* g_ready_file = nullptr;

gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer) {
    std::ofstream(g_ready_file) << GDK_WINDOW_XID(gtk_widget_get_window(window)) << "\n";
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        g_printerr("usage: kv_gtk_window READY_FILE TITLE [LINE...]\n");
        return 2;
    }
    g_unsetenv("NO_AT_BRIDGE");
    g_setenv("GDK_BACKEND", "x11", TRUE);
    g_ready_file = argv[1];
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[2]);
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Quarterly planning notes"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box),
                       gtk_label_new("Budget review with the design team on Thursday"), FALSE,
                       FALSE, 0);
    for (int i = 3; i < argc; ++i)
        gtk_box_pack_start(GTK_BOX(box), gtk_label_new(argv[i]), FALSE, FALSE, 0);
    GtkWidget* address = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(address), "http://127.0.0.1:8080/plans/q3");
    gtk_box_pack_start(GTK_BOX(box), address, FALSE, FALSE, 0);
    GtkWidget* password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_text(GTK_ENTRY(password), "hunter2-never-read-this");
    gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_button_new_with_label("Save the plan"), FALSE, FALSE, 0);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    gtk_widget_set_events(window, gtk_widget_get_events(window) | GDK_STRUCTURE_MASK);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
