// Writes a PNG picture of the whole X screen: kv_snapshot FILE.png
// Used to look at the program's windows under Xvfb, where no screenshot program is installed.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv_snapshot FILE.png\n");
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "kv_snapshot: cannot open the X display\n");
        return 1;
    }
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                    gdk_window_get_height(root));
    if (!picture) {
        std::fprintf(stderr, "kv_snapshot: the screen could not be read\n");
        return 1;
    }
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(picture, argv[1], "png", &error, nullptr);
    g_object_unref(picture);
    if (!saved) {
        std::fprintf(stderr, "kv_snapshot: %s\n", error ? error->message : "cannot write the file");
        if (error) g_error_free(error);
        return 1;
    }
    return 0;
}
