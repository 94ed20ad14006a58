#include "platform/linux/atspi_bus.h"

#include <cstdlib>

namespace kv::platform::atspi {
namespace {

int milliseconds(std::chrono::milliseconds timeout) {
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 1));
}

struct Pending {
    Call* call;
    int* left;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (error) g_error_free(error);
    pending->call->reply = Variant(reply);
    --*pending->left;
    delete pending;
}

}  // namespace

Bus::Bus(GDBusConnection* connection) : connection_(connection), context_(g_main_context_new()) {}

Bus::~Bus() {
    g_object_unref(connection_);
    g_main_context_unref(context_);
}

Variant Bus::call(const Ref& ref, const char* interface, const char* method, GVariant* parameters,
                  const char* reply_type, std::chrono::milliseconds timeout) const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, ref.bus.c_str(), ref.path.c_str(), interface, method, parameters,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        milliseconds(timeout), nullptr, &error);
    if (error) g_error_free(error);
    return Variant(reply);
}

void Bus::batch(std::vector<Call>& calls, std::chrono::milliseconds timeout) const {
    if (calls.empty()) return;
    // Replies are delivered to the main context that is the thread's default when the call
    // is made: ours, so that nothing else runs while the batch is waited for.
    g_main_context_push_thread_default(context_);
    int left = static_cast<int>(calls.size());
    for (Call& c : calls) {
        g_dbus_connection_call(
            connection_, c.ref.bus.c_str(), c.ref.path.c_str(), c.interface, c.method, c.parameters,
            c.reply_type ? G_VARIANT_TYPE(c.reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            milliseconds(timeout), nullptr, &on_reply, new Pending{&c, &left});
        c.parameters = nullptr;
    }
    // Every call ends with its reply, its failure or its time-out.
    while (left > 0) g_main_context_iteration(context_, TRUE);
    g_main_context_pop_thread_default(context_);
}

std::optional<uint32_t> Bus::role_of(const Variant& reply) {
    if (!reply) return std::nullopt;
    uint32_t role = 0;
    g_variant_get(reply.get(), "(u)", &role);
    return role;
}

std::optional<std::vector<uint32_t>> Bus::states_of(const Variant& reply) {
    if (!reply) return std::nullopt;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(au)", &iter);
    std::vector<uint32_t> words;
    uint32_t word = 0;
    while (g_variant_iter_next(iter, "u", &word)) words.push_back(word);
    g_variant_iter_free(iter);
    return words;
}

std::optional<std::vector<Ref>> Bus::children_of(const Variant& reply) {
    if (!reply) return std::nullopt;
    std::vector<Ref> out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iter);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) out.push_back({bus, path});
    g_variant_iter_free(iter);
    return out;
}

std::optional<Ref> Bus::ref_of(const Variant& reply) {
    if (!reply) return std::nullopt;
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    g_variant_get(reply.get(), "((&s&o))", &bus, &path);
    return Ref{bus, path};
}

namespace {

// The value inside a Properties.Get reply.
Variant unboxed(const Variant& reply) {
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return Variant(value);
}

}  // namespace

std::optional<std::string> Bus::string_property(const Variant& reply) {
    auto value = unboxed(reply);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(value.get(), nullptr));
}

std::optional<int32_t> Bus::int_property(const Variant& reply) {
    auto value = unboxed(reply);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
    return g_variant_get_int32(value.get());
}

std::optional<std::string> Bus::string_of(const Variant& reply) {
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return std::string(text ? text : "");
}

bool Bus::holds(const std::vector<uint32_t>& words, AtspiStateType state) {
    const auto wanted = static_cast<size_t>(state);
    return wanted / 32 < words.size() && ((words[wanted / 32] >> (wanted % 32)) & 1u);
}

std::optional<int> Bus::process_of(const std::string& bus) const {
    auto reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), "(u)");
    if (!reply) return std::nullopt;
    uint32_t pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<int>(pid);
}

std::optional<std::string> Bus::document_attribute(const Ref& ref, const char* attribute,
                                                   std::chrono::milliseconds timeout) const {
    auto value = string_of(
        call(ref, kDocument, "GetAttributeValue", g_variant_new("(s)", attribute), "(s)", timeout));
    if (!value || value->empty()) return std::nullopt;
    return value;
}

void Bus::ask_attributes(const Ref& ref) const {
    (void)call(ref, kAccessible, "GetAttributes", nullptr, "(a{ss})");
}

namespace {

std::optional<std::string> accessibility_bus_address() {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address)
        return std::string(address);
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5'000, nullptr, &error);
    g_object_unref(session);
    if (!reply) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    std::string out(address);
    g_variant_unref(reply);
    return out;
}

}  // namespace

std::unique_ptr<Bus> connect() {
    auto address = accessibility_bus_address();
    if (!address) return nullptr;
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        if (error) g_error_free(error);
        return nullptr;
    }
    return std::make_unique<Bus>(connection);
}

}  // namespace kv::platform::atspi
