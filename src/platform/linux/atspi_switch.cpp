// The accessibility switch over GDBus: org.freedesktop.DBus.Properties on the session bus's
// org.a11y.Bus, which the bus launcher of at-spi2-core answers (D-Bus starts it on demand).
#include <fmt/format.h>
#include <gio/gio.h>

#include "platform/accessibility_switch.h"

namespace kv::platform {
namespace {

constexpr const char* kLauncher = "org.a11y.Bus";
constexpr const char* kLauncherPath = "/org/a11y/bus";
constexpr const char* kStatus = "org.a11y.Status";
// The launcher may have to be started first.
constexpr int kCallTimeoutMs = 3'000;

std::string error_text(GError* error) {
    std::string text = error ? error->message : "no answer";
    if (error) g_error_free(error);
    return text;
}

// One Properties call to the launcher; its reply, or why there is none.
Result<GVariant*> properties_call(const char* method, GVariant* parameters,
                                  const char* reply_type) {
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return fail(fmt::format("no session bus: {}", error_text(error)));
    }
    GVariant* reply = g_dbus_connection_call_sync(
        session, kLauncher, kLauncherPath, "org.freedesktop.DBus.Properties", method, parameters,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    g_object_unref(session);
    if (!reply)
        return fail(
            fmt::format("the accessibility bus launcher does not answer: {}", error_text(error)));
    return reply;
}

class LauncherSwitch final : public AccessibilitySwitch {
  public:
    Result<bool> is_on() override {
        GVariant* reply =
            KV_TRY(properties_call("Get", g_variant_new("(ss)", kStatus, "IsEnabled"), "(v)"));
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        const bool boolean = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN);
        const bool on = boolean && g_variant_get_boolean(value);
        g_variant_unref(value);
        if (!boolean) return fail("the accessibility bus launcher answers no switch");
        return on;
    }

    Status turn_on() override {
        GVariant* reply = KV_TRY(properties_call(
            "Set", g_variant_new("(ssv)", kStatus, "IsEnabled", g_variant_new_boolean(TRUE)),
            "()"));
        g_variant_unref(reply);
        return ok();
    }
};

}  // namespace

AccessibilitySwitch& system_accessibility_switch() {
    static LauncherSwitch instance;
    return instance;
}

}  // namespace kv::platform
