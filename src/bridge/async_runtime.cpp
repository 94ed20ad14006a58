#include "bridge/async_runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <thread>
#include <vector>

#include "base/lock.h"
#include "base/log.h"
#include "base/thread_label.h"

namespace kv::bridge {

namespace {

// The lanes' queues, shared with the lane threads, which keep it alive while they run (a run
// time left behind at the program's end is never freed, and neither are they).
struct Lanes {
    struct Lane {
        std::deque<AsyncRuntime::Task> queued;
        size_t running = 0;  // threads serving the lane
    };
    struct Queues {
        std::map<std::string_view, Lane> lanes;
        bool stopped = false;
    };
    base::Guarded<Queues> queues;
    std::atomic<size_t> running{0};  // lane threads alive
};

// The workers' queue. The tasks wait here rather than inside the io_context, which only
// carries a wake-up per task: at a stop the queued tasks are taken out and destroyed at once
// (each answers its call as it goes), also when a busy worker keeps the pool from being freed.
struct WorkQueue {
    std::deque<AsyncRuntime::Task> queued;
    bool stopped = false;
};

}  // namespace

struct AsyncRuntime::Pool {
    base::Guarded<WorkQueue> work;
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
    std::vector<std::thread> threads;
    std::atomic<bool> stopped{false};
    std::atomic<size_t> finished{0};  // workers whose loop has ended
    std::shared_ptr<Lanes> lanes = std::make_shared<Lanes>();
};

namespace {

// Runs one task; one that throws ends alone, as on a worker.
void run_task(AsyncRuntime::Task& task) {
    try {
        task();
    } catch (const std::exception& e) {
        KV_ERROR(base::log::kRootTarget, "async runtime: a task failed: {}", e.what());
    } catch (...) {
        KV_ERROR(base::log::kRootTarget, "async runtime: a task failed");
    }
}

// A lane thread: the lane's tasks in order until its queue is empty (or the run time stops).
void serve_lane(const std::shared_ptr<Lanes>& lanes, std::string_view name) {
    for (;;) {
        AsyncRuntime::Task task;
        {
            auto queues = base::lock(lanes->queues);
            Lanes::Lane& lane = queues->lanes[name];
            if (lane.queued.empty() || queues->stopped) {
                --lane.running;
                break;
            }
            task = std::move(lane.queued.front());
            lane.queued.pop_front();
        }
        run_task(task);
    }
    lanes->running.fetch_sub(1);
}

// Waits until no lane thread runs, or until `deadline`; true when none does.
bool lanes_idle_by(const Lanes& lanes, std::chrono::steady_clock::time_point deadline) {
    while (lanes.running.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Marks the lanes stopped and hands back their queued tasks, to be destroyed outside the lock
// (each answers its call as it goes).
std::vector<AsyncRuntime::Task> stop_lanes(Lanes& lanes) {
    std::vector<AsyncRuntime::Task> dropped;
    auto queues = base::lock(lanes.queues);
    queues->stopped = true;
    for (auto& [name, lane] : queues->lanes)
        for (auto& task : lane.queued) dropped.push_back(std::move(task));
    for (auto& [name, lane] : queues->lanes) lane.queued.clear();
    return dropped;
}

// One wake-up of a worker: the oldest queued task, when the queue still has one (a stop may
// have emptied it).
void run_next(base::Guarded<WorkQueue>& work) {
    AsyncRuntime::Task task;
    {
        auto queue = base::lock(work);
        if (queue->stopped || queue->queued.empty()) return;
        task = std::move(queue->queued.front());
        queue->queued.pop_front();
    }
    run_task(task);
}

// Marks the workers' queue stopped and hands back its tasks, to be destroyed outside the lock.
std::deque<AsyncRuntime::Task> stop_work(base::Guarded<WorkQueue>& work) {
    std::deque<AsyncRuntime::Task> dropped;
    auto queue = base::lock(work);
    queue->stopped = true;
    dropped.swap(queue->queued);
    return dropped;
}

// A task that throws ends alone; `run` is entered again so the worker serves the next one.
void serve(asio::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            KV_ERROR(base::log::kRootTarget, "async runtime: a task failed: {}", e.what());
        } catch (...) {
            KV_ERROR(base::log::kRootTarget, "async runtime: a task failed");
        }
    }
}

}  // namespace

Result<std::unique_ptr<AsyncRuntime>> AsyncRuntime::start(size_t workers) {
    auto pool = std::make_unique<Pool>();
    workers = std::max<size_t>(workers, 1);
    for (size_t i = 0; i < workers; ++i) {
        auto thread = base::spawn_thread("async-worker", [raw = pool.get()] {
            serve(raw->context);
            raw->finished.fetch_add(1);
        });
        if (!thread) {
            if (pool->threads.empty()) return fail(thread.error());
            KV_WARN(base::log::kRootTarget, "async runtime: {} of {} workers: {}",
                    pool->threads.size(), workers, thread.error());
            break;
        }
        pool->threads.push_back(std::move(*thread));
    }
    return std::unique_ptr<AsyncRuntime>(new AsyncRuntime(std::move(pool)));
}

AsyncRuntime::AsyncRuntime(std::unique_ptr<Pool> pool) : pool_(std::move(pool)) {}

AsyncRuntime::~AsyncRuntime() {
    shutdown();
}

void AsyncRuntime::spawn(Task task) {
    if (!pool_) return;  // left behind at the program's end
    {
        auto queue = base::lock(pool_->work);
        if (queue->stopped) {
            queue.release();
            return;  // spawned after a stop: destroyed unrun here, answering its call
        }
        queue->queued.push_back(std::move(task));
    }
    asio::post(pool_->context, [raw = pool_.get()] { run_next(raw->work); });
}

void AsyncRuntime::spawn_in_lane(std::string_view lane, Task task, size_t width) {
    if (!pool_) return;  // left behind at the program's end
    const std::shared_ptr<Lanes> lanes = pool_->lanes;
    {
        auto queues = base::lock(lanes->queues);
        if (queues->stopped) return;  // the task is destroyed unrun below
        Lanes::Lane& queue = queues->lanes[lane];
        queue.queued.push_back(std::move(task));
        if (queue.running >= std::max<size_t>(width, 1)) return;
        ++queue.running;
        lanes->running.fetch_add(1);
    }
    auto thread = base::spawn_thread(fmt::format("lane:{}", lane),
                                     [lanes, lane] { serve_lane(lanes, lane); });
    if (thread) {
        thread->detach();
        return;
    }
    KV_WARN(base::log::kRootTarget, "async runtime: the lane {} could not start: {}", lane,
            thread.error());
    std::deque<Task> dropped;
    {
        auto queues = base::lock(lanes->queues);
        Lanes::Lane& queue = queues->lanes[lane];
        --queue.running;
        if (queue.running == 0) dropped.swap(queue.queued);  // else the running ones serve them
    }
    lanes->running.fetch_sub(1);
}

void AsyncRuntime::shutdown() {
    if (!pool_ || pool_->stopped.exchange(true)) return;
    (void)stop_lanes(*pool_->lanes);
    (void)stop_work(pool_->work);
    pool_->keep_running.reset();
    pool_->context.stop();
    for (auto& thread : pool_->threads)
        if (thread.joinable()) thread.join();
    (void)lanes_idle_by(*pool_->lanes, std::chrono::steady_clock::time_point::max());
}

bool AsyncRuntime::shutdown_within(std::chrono::milliseconds limit) {
    if (!pool_ || pool_->stopped.exchange(true)) return true;
    (void)stop_lanes(*pool_->lanes);
    (void)stop_work(pool_->work);  // answered now, whether or not a busy worker keeps the pool
    pool_->keep_running.reset();
    pool_->context.stop();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pool_->finished.load() < pool_->threads.size() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool lanes_idle = lanes_idle_by(*pool_->lanes, deadline);
    if (pool_->finished.load() == pool_->threads.size() && lanes_idle) {
        for (auto& thread : pool_->threads) thread.join();
        return true;
    }
    KV_WARN(base::log::kRootTarget,
            "async runtime: {} of {} workers and {} lanes still busy at the end",
            pool_->threads.size() - pool_->finished.load(), pool_->threads.size(),
            pool_->lanes->running.load());
    if (pool_->finished.load() == pool_->threads.size()) {
        for (auto& thread : pool_->threads) thread.join();
        (void)pool_.release();  // the busy lanes' tasks may still reach what it holds
        return false;
    }
    for (auto& thread : pool_->threads) thread.detach();
    (void)pool_.release();  // the busy workers still use it
    return false;
}

size_t AsyncRuntime::workers() const {
    return pool_ ? pool_->threads.size() : 0;
}

}  // namespace kv::bridge
