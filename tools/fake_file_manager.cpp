// Stands in for the desktop's file manager in tests: owns org.freedesktop.FileManager1 on the
// session bus of DBUS_SESSION_BUS_ADDRESS and appends the URIs of every ShowItems call, one a
// line, to the file given as its first argument. Writes "ready" to the file given as its
// second argument once it owns the name. Runs until it is killed.
#include <gio/gio.h>

#include <fstream>

namespace {

const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

const char* g_calls_file = nullptr;
const char* g_ready_file = nullptr;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    {
        // Written down whole before the answer goes out: the caller may look right after it.
        std::ofstream out(g_calls_file, std::ios::app);
        const gchar* uri = nullptr;
        while (g_variant_iter_next(uris, "&s", &uri)) out << method << " " << uri << "\n";
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    std::ofstream(g_ready_file) << "ready\n";
}

void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                      info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    g_calls_file = argv[1];
    g_ready_file = argv[2];
    g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
        on_name, [](GDBusConnection*, const gchar*, gpointer) { std::exit(3); }, nullptr, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
