// The accessibility bus as the AT-SPI2 reader speaks to it: plain GDBus method calls on a
// connection of its own, one at a time or many in flight at once (a batch, whose replies come
// back on the calling thread's own main context), each with a time-out. No handlers and no
// cache: every answer is the program's answer now. Used by the accessibility thread only
// (platform/linux/atspi_accessibility.cpp).
#pragma once

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform::atspi {

inline constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
inline constexpr const char* kText = "org.a11y.atspi.Text";
inline constexpr const char* kDocument = "org.a11y.atspi.Document";
inline constexpr const char* kCollection = "org.a11y.atspi.Collection";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// One call to a program that does not answer must not eat the whole walk.
inline constexpr std::chrono::milliseconds kCallTimeout{300};

struct Unref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, Unref>;

// An accessible object: the connection that owns it and its object path.
struct Ref {
    std::string bus;
    std::string path;
};

// One method call of a batch, and its reply once the batch is done (none on failure).
struct Call {
    Ref ref;
    const char* interface = nullptr;
    const char* method = nullptr;
    GVariant* parameters = nullptr;  // floating; the call takes it
    const char* reply_type = nullptr;
    Variant reply;
};

class Bus {
  public:
    explicit Bus(GDBusConnection* connection);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // One call; none when it fails or does not answer within `timeout`.
    Variant call(const Ref& ref, const char* interface, const char* method, GVariant* parameters,
                 const char* reply_type, std::chrono::milliseconds timeout = kCallTimeout) const;
    // All calls sent at once; returns once every one has its reply or its failure.
    void batch(std::vector<Call>& calls, std::chrono::milliseconds timeout = kCallTimeout) const;

    // Calls of the Accessible interface and their replies.
    static Call get_role(const Ref& ref) {
        return {ref, kAccessible, "GetRole", nullptr, "(u)", {}};
    }
    static Call get_state(const Ref& ref) {
        return {ref, kAccessible, "GetState", nullptr, "(au)", {}};
    }
    static Call get_child_at(const Ref& ref, int32_t index) {
        return {ref, kAccessible, "GetChildAtIndex", g_variant_new("(i)", index), "((so))", {}};
    }
    static Call get_property(const Ref& ref, const char* interface, const char* name) {
        return {ref, kProperties, "Get", g_variant_new("(ss)", interface, name), "(v)", {}};
    }
    static Call get_text(const Ref& ref, int32_t chars) {
        return {ref, kText, "GetText", g_variant_new("(ii)", 0, chars), "(s)", {}};
    }
    static std::optional<uint32_t> role_of(const Variant& reply);
    static std::optional<std::vector<uint32_t>> states_of(const Variant& reply);
    static std::optional<std::vector<Ref>> children_of(const Variant& reply);
    static std::optional<Ref> ref_of(const Variant& reply);
    static std::optional<std::string> string_property(const Variant& reply);
    static std::optional<int32_t> int_property(const Variant& reply);
    static std::optional<std::string> string_of(const Variant& reply);
    static bool holds(const std::vector<uint32_t>& states, AtspiStateType state);

    // The same, one call each.
    std::optional<uint32_t> role(const Ref& ref) const {
        return role_of(call(ref, kAccessible, "GetRole", nullptr, "(u)"));
    }
    std::optional<std::vector<uint32_t>> states(const Ref& ref) const {
        return states_of(call(ref, kAccessible, "GetState", nullptr, "(au)"));
    }
    std::optional<std::vector<Ref>> children(const Ref& ref) const {
        return children_of(call(ref, kAccessible, "GetChildren", nullptr, "(a(so))"));
    }
    std::optional<std::string> name(const Ref& ref) const {
        auto c = get_property(ref, kAccessible, "Name");
        return string_property(call(c.ref, c.interface, c.method, c.parameters, c.reply_type));
    }
    bool has_state(const Ref& ref, AtspiStateType state) const {
        auto words = states(ref);
        return words && holds(*words, state);
    }
    // The process of a connection on the bus.
    std::optional<int> process_of(const std::string& bus) const;
    // One attribute of a document ("DocURL", "URI"); none when empty or not answered.
    std::optional<std::string> document_attribute(const Ref& ref, const char* attribute,
                                                  std::chrono::milliseconds timeout) const;
    // Asks an element for its attributes and forgets the answer. Chromium builds its tree
    // for assistive clients only once one asks a question of this kind (a screen reader asks
    // it of every program it meets); until then its windows have no children.
    void ask_attributes(const Ref& ref) const;

  private:
    GDBusConnection* connection_;
    GMainContext* context_;  // where the replies of a batch arrive
};

// A connection to the accessibility bus (AT_SPI_BUS_ADDRESS, else the address the session
// bus's org.a11y.Bus gives, which starts the bus on demand); none when there is none.
std::unique_ptr<Bus> connect();

}  // namespace kv::platform::atspi
