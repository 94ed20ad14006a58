// AT-SPI2 on a thread of its own, "atspi", speaking the protocol over GDBus to the
// accessibility bus: the registry lists the applications, each application its windows, each
// element its role, name, states, children and text. Callers queue a job and wait for its
// answer with a time-out; every call to a program carries its own short time-out.
//
// libatspi is not used for the calls: while it waits for one reply it dispatches incoming
// events, whose handlers make calls of their own, and that nested dispatch deadlocks inside
// libdbus. Plain GDBus calls (platform/linux/atspi_bus.h) have no handlers and no cache, so a
// reading always sees the window as it is now (a retitled window, a new page); the tree of
// one visit is platform/linux/atspi_tree.h. Only its role and state numbers come from its
// header.
#include <unistd.h>

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <semaphore>
#include <unordered_set>

#include "base/lock.h"
#include "base/log.h"
#include "base/thread_label.h"
#include "platform/accessibility.h"
#include "platform/linux/atspi_bus.h"
#include "platform/linux/atspi_tree.h"

namespace kv::platform {
namespace {

using atspi::Bus;
using atspi::BusTree;
using atspi::Ref;

constexpr std::string_view kLog = "kovalune_desktop_lib::capture::windows";
// The elements searched for the one that has the focus.
constexpr int kFocusSearchLimit = 800;
constexpr int kFocusSearchDepth = 14;
// Programs remembered as greeted; past this many the list starts again.
constexpr size_t kGreetedLimit = 512;

struct Job {
    bool focused = false;
    int pid = 0;
    std::string title;
    TreeVisit visit;
    // When the caller stops waiting: the visit's calls end by then.
    std::chrono::steady_clock::time_point deadline;
    std::promise<bool> done;
    std::atomic<bool> abandoned{false};
};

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
        job->deadline = std::chrono::steady_clock::now() + wait;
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
            KV_WARN(kLog, "capture: no accessibility thread: {}", thread.error());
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
            if (!bus) {
                bus = atspi::connect();
                greeted_.clear();
            }
            if (!bus) {
                if (!told_unreachable_) {
                    KV_WARN(kLog,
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
        auto apps = bus.children({"org.a11y.atspi.Registry", atspi::kRootPath});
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
        greet(bus, *app);
        auto window = window_of(bus, *app, job.title);
        if (!window) return false;
        Ref root = *window;
        if (job.focused) {
            auto focused = focused_in(bus, *window);
            if (!focused) return false;
            root = *focused;
        }
        BusTree tree(bus, std::move(root), job.deadline);
        job.visit(tree);
        return true;
    }

    // The first visit of a program asks its root for its attributes (see ask_attributes); a
    // program is known by its connection, which a restarted program does not keep.
    void greet(const Bus& bus, const Ref& app) {
        if (greeted_.contains(app.bus)) return;
        if (greeted_.size() >= kGreetedLimit) greeted_.clear();
        bus.ask_attributes(app);
        greeted_.insert(app.bus);
    }

    std::once_flag started_;
    std::unordered_set<std::string> greeted_;  // the accessibility thread's own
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
