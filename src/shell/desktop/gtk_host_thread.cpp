#include "shell/desktop/gtk_host_thread.h"

#include <deque>
#include <future>
#include <semaphore>
#include <thread>

#include "base/lock.h"
#include "base/thread_label.h"

namespace kv::shell::desktop {

struct GtkHostThread::State {
    struct Jobs {
        std::deque<std::function<void()>> queue;
    };
    base::Guarded<Jobs> jobs;
    std::counting_semaphore<> ready{0};
    // The running host and the end of its loop (controlling thread only).
    GtkHost* host = nullptr;
    std::future<int> finished;
    // The host stays (its loop ended) until the controlling thread lets it go.
    std::shared_ptr<std::binary_semaphore> release;
    std::future<void> destroyed;

    void push(std::function<void()> job) {
        base::lock(jobs)->queue.push_back(std::move(job));
        ready.release();
    }
};

GtkHostThread& GtkHostThread::instance() {
    static GtkHostThread thread;
    return thread;
}

GtkHostThread::GtkHostThread() : state_(std::make_shared<State>()) {
    // Lives as long as the process: WebKit keeps this thread as its main thread.
    std::thread([state = state_] {
        base::set_thread_name("gtk");
        for (;;) {
            state->ready.acquire();
            std::function<void()> job;
            {
                auto jobs = base::lock(state->jobs);
                if (jobs->queue.empty()) continue;
                job = std::move(jobs->queue.front());
                jobs->queue.pop_front();
            }
            job();
        }
    }).detach();
}

Result<GtkHost*> GtkHostThread::start(const AppConfig& config,
                                      std::function<void(const RunEvent&)> on_run_event) {
    if (state_->host) return fail("a desktop host runs already");
    auto built = std::make_shared<std::promise<Result<GtkHost*>>>();
    auto finished = std::make_shared<std::promise<int>>();
    auto destroyed = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::binary_semaphore>(0);
    auto answer = built->get_future();
    state_->push(
        [config, on_run_event = std::move(on_run_event), built, finished, destroyed, release] {
            auto host = GtkHost::create(config);
            if (!host) {
                built->set_value(std::unexpected(host.error()));
                return;
            }
            GtkHost* raw = host->get();
            int code = raw->run([&](const RunEvent& event) {
                if (on_run_event) on_run_event(event);
                if (event.kind == RunEventKind::Ready) built->set_value(raw);
            });
            finished->set_value(code);
            release->acquire();
            host->reset();
            destroyed->set_value();
        });
    auto host = answer.get();
    if (!host) return host;
    state_->host = *host;
    state_->finished = finished->get_future();
    state_->destroyed = destroyed->get_future();
    state_->release = release;
    return host;
}

int GtkHostThread::stop() {
    if (!state_->host) return 0;
    // A loop that ended by itself (a quit) has left its host standing for this.
    if (state_->finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        state_->host->request_exit(std::nullopt);
    int code = state_->finished.get();
    state_->release->release();
    state_->destroyed.get();
    state_->host = nullptr;
    return code;
}

}  // namespace kv::shell::desktop
