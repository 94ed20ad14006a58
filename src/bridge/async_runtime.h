// The shared asynchronous run time: a fixed pool of worker threads ("async-worker") over one
// Asio io_context. The dispatcher starts one task here for every asynchronous command; other
// work that should not hold up the thread that asked for it may run here too.
//
// Tasks run in no promised order and concurrently with each other. A task that throws is
// caught here, logged, and ends alone: the worker goes on with the next task. Bodies block the
// worker they run on, so a task that waits on something slow starts its own thread instead.
//
// `spawn` may be called from any thread, also from a task. `shutdown` (and the destructor)
// lets the tasks that are running finish, starts no other and joins the workers; tasks still
// queued are destroyed unrun at once, and tasks spawned later as they come, so whatever they
// own is released (a command's answer channel answers its call as it goes, "The call {} ended
// before it was answered", see bridge/responder.h). Never call `shutdown` or destroy the
// runtime from one of its own workers.
//
// At the program's end `shutdown_within` waits a bounded time instead: a worker still busy
// then (a body stuck in a system call) is left to run, and the process must end without
// waiting for it (its pool is never freed, so it never runs on freed memory). The queued tasks
// are destroyed, and their calls answered, before the wait begins, busy workers or not.
//
// Beside the workers, the run time keeps lanes: `spawn_in_lane` queues a task in the lane of
// that name, and each lane runs its tasks in the order they came, at most `width` at a time
// (one, unless said otherwise), each on a thread of the lane's own ("lane:NAME"), started when
// a task arrives and the lane has fewer running, and ended when its queue is empty. A lane's task
// never holds a worker, so long work (a restore, an import of scans, a call that waits on another
// machine) never keeps the short commands waiting, and two calls of one lane never run at once.
// `shutdown` destroys the lanes' queued tasks unrun and waits for the running ones;
// `shutdown_within` waits for them within its bound, as for the workers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace kv::bridge {

class AsyncRuntime {
  public:
    using Task = std::move_only_function<void()>;

    // Starts `workers` threads (at least one). Fails when no thread can be started.
    [[nodiscard]] static Result<std::unique_ptr<AsyncRuntime>> start(size_t workers);
    // The program's pool: four workers, whatever the processor count. The front end runs one
    // or two commands at a time and a body that waits long (a model's answer) starts a thread
    // of its own, so four leave room for a dialog or a sync that holds its worker; a worker
    // per core would be a dozen threads that wait for nothing.
    static constexpr size_t kDefaultWorkers = 4;
    [[nodiscard]] static size_t default_workers() { return kDefaultWorkers; }

    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // Queues the task and returns at once. After `shutdown` the task is destroyed unrun.
    void spawn(Task task);
    // Queues the task in the lane `lane` (a name that lives as long as the run time: a command
    // name of the command table) and returns at once. Destroyed unrun after `shutdown`, and
    // when no thread of the lane runs and none can be started (then with every task queued
    // there).
    void spawn_in_lane(std::string_view lane, Task task, size_t width = 1);
    void shutdown();
    // The same, waiting at most `limit` for the running tasks; false when some worker was
    // still busy then and was left behind.
    [[nodiscard]] bool shutdown_within(std::chrono::milliseconds limit);

    [[nodiscard]] size_t workers() const;

  private:
    struct Pool;
    explicit AsyncRuntime(std::unique_ptr<Pool> pool);
    std::unique_ptr<Pool> pool_;
};

}  // namespace kv::bridge
