#include "platform/file_manager.h"

#include <gio/gio.h>

#include <string>

namespace kv::platform {
namespace {

std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

Status show_in_file_manager(const std::filesystem::path& absolute_path,
                            std::chrono::milliseconds timeout) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return fail("no session bus: " + take_error(error));
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) return fail("cannot reach the session bus: " + take_error(error));

    gchar* uri = g_filename_to_uri(absolute_path.c_str(), nullptr, &error);
    if (!uri) {
        g_object_unref(bus);
        return fail(take_error(error));
    }
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), nullptr, &error);
    g_free(uri);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return fail("the file manager did not answer: " + take_error(error));
    g_variant_unref(reply);
    return ok();
}

}  // namespace kv::platform
