// AT-SPI2 on a thread of its own, "atspi", speaking the protocol over GDBus to the
// accessibility bus: the registry lists the applications, each application its windows, each
// element its role, name, states, children and text. Callers queue a job and wait for its
// answer with a time-out; every call to a program carries its own short time-out.
//
// libatspi is not used for the calls: while it waits for one reply it dispatches incoming
// events, whose handlers make calls of their own, and that nested dispatch deadlocks inside
// libdbus. Plain synchronous GDBus calls have no handlers and no cache, so a reading always
// sees the window as it is now (a retitled window, a new page). Only its role and state
// numbers come from its header.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <semaphore>

#include "base/lock.h"
#include "base/log.h"
#include "base/thread_label.h"
#include "base/unicode.h"
#include "platform/accessibility.h"

namespace kv::platform {
namespace {

constexpr std::string_view kTarget = "kovalune_desktop_lib::capture::windows";
// One call to a program that does not answer must not eat the whole walk.
constexpr int kCallTimeoutMs = 300;
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// The elements searched for the one that has the focus.
constexpr int kFocusSearchLimit = 800;
constexpr int kFocusSearchDepth = 14;

struct Unref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, Unref>;

struct Ref {
    std::string bus;
    std::string path;
};

class Bus {
  public:
    explicit Bus(GDBusConnection* connection) : connection_(connection) {}
    ~Bus() { g_object_unref(connection_); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    Variant call(const std::string& bus, const std::string& path, const char* interface,
                 const char* method, GVariant* parameters, const char* reply_type) const {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, bus.c_str(), path.c_str(), interface, method, parameters,
            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            kCallTimeoutMs, nullptr, &error);
        if (error) g_error_free(error);
        return Variant(reply);
    }

    // A property through org.freedesktop.DBus.Properties; the unboxed value.
    Variant property(const Ref& ref, const char* interface, const char* name) const {
        auto reply = call(ref.bus, ref.path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", interface, name), "(v)");
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        return Variant(value);
    }

    std::optional<std::vector<Ref>> children(const Ref& ref) const {
        auto reply = call(ref.bus, ref.path, kAccessible, "GetChildren", nullptr, "(a(so))");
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

    std::optional<uint32_t> role(const Ref& ref) const {
        auto reply = call(ref.bus, ref.path, kAccessible, "GetRole", nullptr, "(u)");
        if (!reply) return std::nullopt;
        uint32_t role = 0;
        g_variant_get(reply.get(), "(u)", &role);
        return role;
    }

    std::optional<std::string> name(const Ref& ref) const {
        auto value = property(ref, kAccessible, "Name");
        if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING))
            return std::nullopt;
        return std::string(g_variant_get_string(value.get(), nullptr));
    }

    bool has_state(const Ref& ref, AtspiStateType state) const {
        auto reply = call(ref.bus, ref.path, kAccessible, "GetState", nullptr, "(au)");
        if (!reply) return false;
        GVariantIter* iter = nullptr;
        g_variant_get(reply.get(), "(au)", &iter);
        uint32_t word = 0;
        int index = 0;
        bool out = false;
        const int wanted = static_cast<int>(state);
        while (g_variant_iter_next(iter, "u", &word)) {
            if (index == wanted / 32) out = (word >> (wanted % 32)) & 1u;
            ++index;
        }
        g_variant_iter_free(iter);
        return out;
    }

    std::optional<int> process_of(const std::string& bus) const {
        auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), "(u)");
        if (!reply) return std::nullopt;
        uint32_t pid = 0;
        g_variant_get(reply.get(), "(u)", &pid);
        return static_cast<int>(pid);
    }

    std::optional<std::string> text(const Ref& ref, int max_chars) const {
        auto count = property(ref, kText, "CharacterCount");
        if (!count || !g_variant_is_of_type(count.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
        const int32_t chars = std::min<int32_t>(g_variant_get_int32(count.get()), max_chars);
        if (chars <= 0) return std::nullopt;
        auto reply =
            call(ref.bus, ref.path, kText, "GetText", g_variant_new("(ii)", 0, chars), "(s)");
        if (!reply) return std::nullopt;
        const gchar* text = nullptr;
        g_variant_get(reply.get(), "(&s)", &text);
        return std::string(text);
    }

  private:
    GDBusConnection* connection_;
};

ElementKind kind_of_role(uint32_t role, const Bus& bus, const Ref& ref) {
    switch (static_cast<AtspiRole>(role)) {
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_EDITBAR:
            return ElementKind::Edit;
        case ATSPI_ROLE_PASSWORD_TEXT:
            return ElementKind::Password;
        case ATSPI_ROLE_LINK:
            return ElementKind::Hyperlink;
        case ATSPI_ROLE_LIST_ITEM:
            return ElementKind::ListItem;
        case ATSPI_ROLE_TEXT:
            // A text view that takes typing is a field; a read-only one shows text.
            return bus.has_state(ref, ATSPI_STATE_EDITABLE) ? ElementKind::Edit : ElementKind::Text;
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_HEADING:
        case ATSPI_ROLE_CAPTION:
        case ATSPI_ROLE_SECTION:
        case ATSPI_ROLE_BLOCK_QUOTE:
            return ElementKind::Text;
        case ATSPI_ROLE_GROUPING:
        case ATSPI_ROLE_PANEL:
            return ElementKind::Group;
        case ATSPI_ROLE_DOCUMENT_FRAME:
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_DOCUMENT_EMAIL:
        case ATSPI_ROLE_DOCUMENT_PRESENTATION:
        case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
            return ElementKind::Document;
        default:
            return ElementKind::Other;
    }
}

// The elements met during one visit; each element's children are asked for once.
class BusTree final : public ElementTree {
  public:
    BusTree(const Bus& bus, Ref root) : bus_(bus) { nodes_.push_back({std::move(root), {}}); }

    ElementId root() override { return 0; }

    std::optional<ElementKind> kind(ElementId id) override {
        auto role = bus_.role(nodes_[id].ref);
        if (!role) return std::nullopt;
        return kind_of_role(*role, bus_, nodes_[id].ref);
    }

    std::optional<std::string> name(ElementId id) override { return bus_.name(nodes_[id].ref); }

    std::optional<std::string> text(ElementId id, int max_chars) override {
        const Ref& ref = nodes_[id].ref;
        // Never ask a password field for what it holds, whatever the caller thinks it is.
        auto role = bus_.role(ref);
        if (!role || *role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
        auto text = bus_.text(ref, max_chars);
        if (!text) return std::nullopt;
        // Embedded children show as U+FFFC in their parent's text; they are walked themselves.
        std::string clean;
        clean.reserve(text->size());
        for (size_t at = 0; at < text->size();) {
            size_t start = at;
            if (base::next_char(*text, at) != 0xFFFC) clean.append(*text, start, at - start);
        }
        return clean;
    }

    std::optional<int> child_count(ElementId id) override {
        auto* children = children_of(id);
        if (!children) return std::nullopt;
        return static_cast<int>(children->size());
    }

    std::optional<ElementId> child(ElementId id, int index) override {
        auto* children = children_of(id);
        if (!children || index < 0 || static_cast<size_t>(index) >= children->size())
            return std::nullopt;
        Ref ref = (*children)[static_cast<size_t>(index)];
        nodes_.push_back({std::move(ref), {}});
        return static_cast<ElementId>(nodes_.size() - 1);
    }

  private:
    struct Node {
        Ref ref;
        std::optional<std::optional<std::vector<Ref>>> children;  // outer: asked yet
    };

    const std::vector<Ref>* children_of(ElementId id) {
        if (!nodes_[id].children) nodes_[id].children = bus_.children(nodes_[id].ref);
        return *nodes_[id].children ? &**nodes_[id].children : nullptr;
    }

    const Bus& bus_;
    std::vector<Node> nodes_;
};

struct Job {
    bool focused = false;
    int pid = 0;
    std::string title;
    TreeVisit visit;
    std::promise<bool> done;
    std::atomic<bool> abandoned{false};
};

// The accessibility bus's address: AT_SPI_BUS_ADDRESS, else what the session bus's
// org.a11y.Bus answers (it starts the accessibility bus on demand).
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

class AtspiAccessibility final : public Accessibility {
  public:
    bool visit_window(int pid, std::string_view title, TreeVisit visit,
                      std::chrono::milliseconds wait) override {
        auto job = std::make_shared<Job>();
        job->pid = pid;
        job->title = std::string(title);
        job->visit = std::move(visit);
        return submit(std::move(job), wait);
    }

    bool visit_focused(int pid, TreeVisit visit, std::chrono::milliseconds wait) override {
        auto job = std::make_shared<Job>();
        job->focused = true;
        job->pid = pid;
        job->visit = std::move(visit);
        return submit(std::move(job), wait);
    }

  private:
    bool submit(std::shared_ptr<Job> job, std::chrono::milliseconds wait) {
        // Our own windows are never walked: not even a request leaves for them.
        if (job->pid <= 0 || job->pid == ::getpid()) return false;
        std::call_once(started_, [this] { start(); });
        if (unavailable_.load()) return false;
        auto answer = job->done.get_future();
        base::lock(queue_)->push_back(job);
        pending_.release();
        if (answer.wait_for(wait) != std::future_status::ready) {
            job->abandoned.store(true);
            return false;
        }
        return answer.get();
    }

    void start() {
        auto thread = base::spawn_thread("atspi", [this] { run(); });
        if (!thread) {
            KV_WARN(kTarget, "capture: no accessibility thread: {}", thread.error());
            unavailable_.store(true);
            return;
        }
        thread->detach();
    }

    void run() {
        std::unique_ptr<Bus> bus;
        for (;;) {
            pending_.acquire();
            std::shared_ptr<Job> job;
            {
                auto queue = base::lock(queue_);
                if (queue->empty()) continue;
                job = std::move(queue->front());
                queue->pop_front();
            }
            if (job->abandoned.load()) {
                job->done.set_value(false);
                continue;
            }
            // The bus is looked for again after a failure: it may start later, or restart.
            if (!bus) bus = connect();
            if (!bus) {
                if (!told_unreachable_) {
                    KV_WARN(kTarget,
                            "capture: the accessibility bus is not reachable; no window text");
                    told_unreachable_ = true;
                }
                job->done.set_value(false);
                continue;
            }
            bool done = handle(*bus, *job);
            job->done.set_value(done);
        }
    }

    // The root of the application of process `pid`; none when it has none.
    static std::optional<Ref> application_of(const Bus& bus, int pid) {
        auto apps = bus.children({"org.a11y.atspi.Registry", kRootPath});
        if (!apps) return std::nullopt;
        for (const auto& app : *apps) {
            auto app_pid = bus.process_of(app.bus);
            if (app_pid && *app_pid == pid && pid != ::getpid()) return app;
        }
        return std::nullopt;
    }

    // The top-level window of `app` titled `title`; else its active one; else its only one.
    static std::optional<Ref> window_of(const Bus& bus, const Ref& app, const std::string& title) {
        auto windows = bus.children(app);
        if (!windows || windows->empty()) return std::nullopt;
        std::optional<Ref> active;
        for (const auto& window : *windows) {
            if (!title.empty() && bus.name(window) == title) return window;
            if (!active && bus.has_state(window, ATSPI_STATE_ACTIVE)) active = window;
        }
        if (active) return active;
        if (windows->size() == 1) return windows->front();
        return std::nullopt;
    }

    // The element that has the keyboard focus, searched depth first within the budgets.
    static std::optional<Ref> focused_in(const Bus& bus, const Ref& window) {
        int visited = 0;
        std::function<std::optional<Ref>(const Ref&, int)> search =
            [&](const Ref& element, int depth) -> std::optional<Ref> {
            if (depth > kFocusSearchDepth || visited++ >= kFocusSearchLimit) return std::nullopt;
            if (bus.has_state(element, ATSPI_STATE_FOCUSED)) return element;
            auto children = bus.children(element);
            if (!children) return std::nullopt;
            for (const auto& child : *children)
                if (auto found = search(child, depth + 1)) return found;
            return std::nullopt;
        };
        return search(window, 0);
    }

    bool handle(const Bus& bus, Job& job) {
        auto app = application_of(bus, job.pid);
        if (!app) return false;
        auto window = window_of(bus, *app, job.title);
        if (!window) return false;
        Ref root = *window;
        if (job.focused) {
            auto focused = focused_in(bus, *window);
            if (!focused) return false;
            root = *focused;
        }
        BusTree tree(bus, std::move(root));
        job.visit(tree);
        return true;
    }

    std::once_flag started_;
    std::atomic<bool> unavailable_{false};
    bool told_unreachable_ = false;  // the accessibility thread's own
    base::Guarded<std::deque<std::shared_ptr<Job>>> queue_;
    std::counting_semaphore<> pending_{0};
};

}  // namespace

Accessibility& system_accessibility() {
    // Never destroyed: its thread may still wait on it while the process ends.
    static auto* service = new AtspiAccessibility;
    return *service;
}

}  // namespace kv::platform
