// One running copy per user. The first copy holds an exclusive lock on
// "com.kovalune.desktop.lock" in the user's runtime folder and listens on the Unix socket
// "com.kovalune.desktop.sock" beside it; a later launch finds the lock taken, connects, hands
// over its argument list and working folder, waits for the first copy's "ok" and exits.
//
// The hand-over is one JSON object {"args": [...], "cwd": "..."} sent on a fresh connection,
// answered with "ok\n". The running copy may go on writing on the same connection while it
// works on the launch (an "--ask" says where its answer goes, then the answer) and closes it
// when it is done; a launch that waits for that reads until then. The first copy accepts it only
// from a process of its own user (the socket's peer credentials), and reads at most 1 MiB within
// two seconds.
//
// Threads: `take` and `hand_over` run on the caller's thread (start-up's main thread). The
// guard's listener runs on its own thread "instance-guard" and calls the hand-over callback
// there; the caller moves the work to wherever it belongs.
//
// A copy that is stopping answers "stopping\n" in place of the "ok": the launch would be lost
// in a loop that no longer runs its work, so the new start waits for the lock and starts itself.
//
// The runtime folder is per session: two sessions of one user each have their own. The data
// folder holds its own lock, "kovalune.lock" beside memory.db, with the holder's process id and
// runtime folder in it, so that a copy of another session is refused rather than sharing the
// database.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"

namespace kv::app {

// The running copy's side of a second launch's connection, after the "ok": what it sends
// while it works on the launch. The connection closes when the last holder lets go. Any
// thread, one send at a time; a launch that no longer listens makes a send do nothing.
class LaunchReply {
  public:
    explicit LaunchReply(int fd) : fd_(fd) {}
    ~LaunchReply();
    LaunchReply(const LaunchReply&) = delete;
    LaunchReply& operator=(const LaunchReply&) = delete;
    void send(std::string_view text);

  private:
    std::mutex mutex_;
    int fd_;
};

// What a second launch hands to the running copy.
struct SecondLaunch {
    SecondLaunch() = default;
    SecondLaunch(std::vector<std::string> launch_args, std::string launch_cwd)
        : args(std::move(launch_args)), cwd(std::move(launch_cwd)) {}

    std::vector<std::string> args;  // the whole argument list, the program's path first
    std::string cwd;
    // On the running copy's side: the connection, for what it sends after the "ok".
    std::shared_ptr<LaunchReply> reply;
};

// The per-user runtime folder: $XDG_RUNTIME_DIR when it names a folder of this user; else
// /run/user/<uid>; else a private folder /tmp/kovalune-<uid> (created 0700). A folder that
// another user owns, or that others may write to, is refused.
[[nodiscard]] Result<std::filesystem::path> runtime_dir();

class InstanceGuard {
  public:
    using LaunchHandler = std::function<void(SecondLaunch)>;

    // Takes the lock in `dir`. Answers the guard for the first copy, or null when another
    // copy holds the lock. On success the socket is already bound and listening, so launches
    // that arrive before `listen` wait in its queue.
    [[nodiscard]] static Result<std::unique_ptr<InstanceGuard>> take(
        const std::filesystem::path& dir);

    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;
    ~InstanceGuard();

    // Starts the listener thread; `on_launch` is called there for each accepted hand-over.
    [[nodiscard]] Status listen(LaunchHandler on_launch);

    // From now on a hand-over is answered "stopping" (any thread). A launch that got its "ok"
    // before this call has been passed to `on_launch` already.
    void set_stopping();

    // Stops listening, removes the socket and frees the lock (a restart does this before it
    // starts the new copy). Called again, or by the destructor, it does nothing.
    void release();

  private:
    InstanceGuard(int lock_fd, int listen_fd, int stop_fd, std::filesystem::path dir);
    void serve(LaunchHandler on_launch);

    int lock_fd_;
    int listen_fd_;
    int stop_fd_;  // an eventfd that wakes the listener when the guard is released
    std::filesystem::path dir_;
    // Held from the check of `stopping_` to the end of `on_launch`, so that a launch answered
    // "ok" is handed on before `set_stopping` returns.
    std::mutex launch_mutex_;
    bool stopping_ = false;
    std::filesystem::path socket_path_;
    std::thread listener_;
};

// Hands `launch` to the copy that holds the lock in `dir`, retrying the connection while
// that copy is still starting. Fails when no answer "ok" arrives within `timeout`. With
// `on_reply`, goes on reading what the copy sends after the "ok" and passes it on as it comes,
// until the copy closes the connection or `reply_limit` passes.
// Fails with the kind `stopped` when the copy answers that it is stopping, and with the kind
// `unreachable` when nothing listens and the lock file is there but nobody holds it (the copy
// has just ended: the caller may take the lock itself).
using ReplyHandler = std::function<void(std::string_view)>;
[[nodiscard]] Status hand_over(const std::filesystem::path& dir, const SecondLaunch& launch,
                               std::chrono::milliseconds timeout, const ReplyHandler& on_reply = {},
                               std::chrono::milliseconds reply_limit = {});

// Takes this process's lock on the data folder (`data_folder_lock_path`) and writes the process
// id and the runtime folder of this process's guard into it. Held until the process ends or
// execs (the file is opened close-on-exec, so a helper does not inherit it), except across the
// restart's exec (keep_data_folder_across_exec): the new image takes the descriptor over here,
// so no other copy can take the folder in between. Called again for the same folder it keeps
// the lock it has. A folder that cannot be written is refused with the database's sentence for
// it (store/open_sentences.h: kCannotOpenDatabase with kFolderNotWritable); a lock file of another
// user is told as such ("... belongs to another user: root (uid 0) ..."). When another process
// holds it: if that process wrote the runtime folder whose guard this process holds, it is a copy
// of this session on its way out (it let go of the guard), and this waits up to `wait` for it; any
// other holder is refused with a sentence naming its process id. Answers how long it waited.
[[nodiscard]] Result<std::chrono::milliseconds> hold_data_folder(
    const std::filesystem::path& data_dir, std::chrono::milliseconds wait);

// The variable that names the held lock's descriptor to the image the restart starts.
inline constexpr const char* kHeldLockVariable = "KOVALUNE_HELD_DATA_LOCK";

// Just before the restart's exec: the held lock's descriptor is kept open across it and named
// in kHeldLockVariable. `drop_data_folder_across_exec` takes that back when the exec failed.
[[nodiscard]] Status keep_data_folder_across_exec();
void drop_data_folder_across_exec();

// The file names inside the runtime folder.
[[nodiscard]] std::filesystem::path instance_lock_path(const std::filesystem::path& dir);
[[nodiscard]] std::filesystem::path instance_socket_path(const std::filesystem::path& dir);
// The lock file inside the data folder.
[[nodiscard]] std::filesystem::path data_folder_lock_path(const std::filesystem::path& data_dir);

}  // namespace kv::app
