#include "bridge/async_runtime.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/thread_label.h"

namespace kv::bridge {

struct AsyncRuntime::Pool {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
    std::vector<std::thread> threads;
    std::atomic<bool> stopped{false};
    std::atomic<size_t> finished{0};  // workers whose loop has ended
};

namespace {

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
    // Posted after a shutdown, the task waits in the stopped context and is destroyed with it.
    asio::post(pool_->context, std::move(task));
}

void AsyncRuntime::shutdown() {
    if (!pool_ || pool_->stopped.exchange(true)) return;
    pool_->keep_running.reset();
    pool_->context.stop();
    for (auto& thread : pool_->threads)
        if (thread.joinable()) thread.join();
}

bool AsyncRuntime::shutdown_within(std::chrono::milliseconds limit) {
    if (!pool_ || pool_->stopped.exchange(true)) return true;
    pool_->keep_running.reset();
    pool_->context.stop();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pool_->finished.load() < pool_->threads.size() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (pool_->finished.load() == pool_->threads.size()) {
        for (auto& thread : pool_->threads) thread.join();
        return true;
    }
    KV_WARN(base::log::kRootTarget, "async runtime: {} of {} workers still busy at the end",
            pool_->threads.size() - pool_->finished.load(), pool_->threads.size());
    for (auto& thread : pool_->threads) thread.detach();
    (void)pool_.release();  // the busy workers still use it
    return false;
}

size_t AsyncRuntime::workers() const {
    return pool_ ? pool_->threads.size() : 0;
}

}  // namespace kv::bridge
