#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/lock.h"
#include "support/child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

// What the listener received, for the test thread to look at.
struct Received {
    base::Guarded<std::vector<SecondLaunch>> launches;
    InstanceGuard::LaunchHandler handler() {
        return [this](SecondLaunch l) { lock(launches)->push_back(std::move(l)); };
    }
    size_t count() { return lock(launches)->size(); }
};

TEST(SingleInstance, ASecondLaunchHandsOverItsArgumentsAndFolder) {
    TempDir dir;
    auto first = InstanceGuard::take(dir.path());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    auto second = InstanceGuard::take(dir.path());
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second) << "the lock is held";

    Received received;
    ASSERT_TRUE((*first)->listen(received.handler()));
    const std::vector<std::string> args = {"/usr/bin/kovalune", "--page", "tasks", "",
                                           "two words",         "\xff"};
    auto handed = hand_over(dir.path(), SecondLaunch{args, "/home/u/work"}, 2s);
    ASSERT_TRUE(handed) << handed.error();
    ASSERT_TRUE(testing::eventually([&] { return received.count() == 1; }, 2s));
    auto launch = lock(received.launches)->front();
    EXPECT_EQ(launch.args, (std::vector<std::string>{"/usr/bin/kovalune", "--page", "tasks", "",
                                                     "two words", "\xEF\xBF\xBD"}));
    EXPECT_EQ(launch.cwd, "/home/u/work");

    struct stat st {};
    ASSERT_EQ(::stat(instance_socket_path(dir.path()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SingleInstance, ReleaseFreesTheLockAndRemovesTheSocket) {
    TempDir dir;
    auto first = InstanceGuard::take(dir.path());
    ASSERT_TRUE(first && *first);
    (*first)->release();
    EXPECT_FALSE(fs::exists(instance_socket_path(dir.path())));
    auto again = InstanceGuard::take(dir.path());
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again);
}

TEST(SingleInstance, ASocketLeftByACopyThatDiedIsReplaced) {
    TempDir dir;
    std::ofstream(instance_socket_path(dir.path())) << "stale";
    auto first = InstanceGuard::take(dir.path());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    Received received;
    ASSERT_TRUE((*first)->listen(received.handler()));
    EXPECT_TRUE(hand_over(dir.path(), SecondLaunch{{"kovalune"}, "/"}, 2s));
}

TEST(SingleInstance, WaitsForACopyThatIsStillStarting) {
    TempDir dir;
    auto first = InstanceGuard::take(dir.path());
    ASSERT_TRUE(first && *first);
    // The hand-over sits in the socket's queue until the listener starts.
    std::thread late([&] {
        std::this_thread::sleep_for(300ms);
        static Received received;
        (void)(*first)->listen(received.handler());
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(hand_over(dir.path(), SecondLaunch{{"kovalune"}, "/"}, 3s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
    late.join();
}

TEST(SingleInstance, NoRunningCopyIsAClearError) {
    TempDir dir;
    auto handed = hand_over(dir.path(), SecondLaunch{{"kovalune"}, "/"}, 200ms);
    ASSERT_FALSE(handed);
    EXPECT_TRUE(
        handed.error().starts_with("cannot reach the running copy of Kovalune within 200 ms: "))
        << handed.error();
}

TEST(SingleInstance, AMalformedHandOverIsDroppedAndTheNextOneArrives) {
    TempDir dir;
    auto first = InstanceGuard::take(dir.path());
    ASSERT_TRUE(first && *first);
    Received received;
    ASSERT_TRUE((*first)->listen(received.handler()));
    for (const char* junk :
         {"not json", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})", R"({"args":[]})"}) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, instance_socket_path(dir.path()).c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ASSERT_GT(::write(fd, junk, std::strlen(junk)), 0);
        ::shutdown(fd, SHUT_WR);
        char reply[8] = {};
        EXPECT_EQ(::read(fd, reply, sizeof(reply)), 0) << junk;  // closed without "ok"
        ::close(fd);
    }
    EXPECT_TRUE(hand_over(dir.path(), SecondLaunch{{"kovalune", "--page", "x"}, "/"}, 2s));
    ASSERT_TRUE(testing::eventually([&] { return received.count() == 1; }, 2s));
}

TEST(SingleInstance, ALaunchThatWaitsHearsWhatTheCopySendsAfterTheOk) {
    TempDir dir;
    auto first = InstanceGuard::take(dir.path());
    ASSERT_TRUE(first && *first);
    // The copy answers on a thread of its own, in two pieces, and then lets the connection go.
    std::vector<std::thread> answering;
    ASSERT_TRUE((*first)->listen([&answering](SecondLaunch launch) {
        answering.emplace_back([reply = std::move(launch.reply)]() mutable {
            reply->send("file /d/asks/1.txt\n");
            std::this_thread::sleep_for(100ms);
            reply->send("Q: x\nA: y\n");
            reply.reset();
        });
    }));
    std::string heard;
    auto handed = hand_over(
        dir.path(), SecondLaunch{{"kovalune", "--ask", "x"}, "/"}, 2s,
        [&](std::string_view piece) { heard += piece; }, 10s);
    EXPECT_TRUE(handed) << handed.error();
    EXPECT_EQ(heard, "file /d/asks/1.txt\nQ: x\nA: y\n");
    (*first)->release();
    for (auto& t : answering) t.join();
}

TEST(SingleInstance, ALaunchStopsWaitingAtItsLimit) {
    TempDir dir;
    auto first = InstanceGuard::take(dir.path());
    ASSERT_TRUE(first && *first);
    Received received;  // keeps every launch's connection open
    ASSERT_TRUE((*first)->listen(received.handler()));
    std::string heard;
    const auto started = std::chrono::steady_clock::now();
    auto handed = hand_over(
        dir.path(), SecondLaunch{{"kovalune", "--ask", "x"}, "/"}, 2s,
        [&](std::string_view piece) { heard += piece; }, 300ms);
    EXPECT_TRUE(handed) << handed.error();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
    EXPECT_EQ(heard, "");
    // One that does not wait returns at the "ok", the connection still open.
    EXPECT_TRUE(hand_over(dir.path(), SecondLaunch{{"kovalune"}, "/"}, 2s));
    ASSERT_TRUE(testing::eventually([&] { return received.count() == 2; }, 2s));
}

TEST(SingleInstance, ACopyThatIsStoppingRefusesTheLaunchAndOneThatEndedIsNoCopy) {
    TempDir dir;
    auto first = InstanceGuard::take(dir.path());
    ASSERT_TRUE(first && *first);
    Received received;
    ASSERT_TRUE((*first)->listen(received.handler()));
    ASSERT_TRUE(hand_over(dir.path(), SecondLaunch{{"kovalune"}, "/"}, 2s));
    (*first)->set_stopping();
    for (int i = 0; i < 2; ++i) {
        auto refused = hand_over(dir.path(), SecondLaunch{{"kovalune", "--page", "x"}, "/"}, 2s);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "the running copy of Kovalune is stopping");
        EXPECT_EQ(refused.error().kind(), ErrorKind::stopped);
    }
    EXPECT_EQ(received.count(), 1u) << "a refused launch is not handed on";

    // Once it has ended the lock file stays, free: the caller learns at once that it may start.
    (*first)->release();
    const auto started = std::chrono::steady_clock::now();
    auto gone = hand_over(dir.path(), SecondLaunch{{"kovalune"}, "/"}, 3s);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), ErrorKind::unreachable) << gone.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "not held to the time-out";
}

// The data folder's lock, held by a real child process that wrote its lines as a copy does.
TEST(SingleInstance, TheDataFolderLockWaitsOnlyForACopyOfThisSessionOnItsWayOut) {
    TempDir dir;
    fs::create_directory(dir / "run");
    fs::create_directory(dir / "data");
    auto guard = InstanceGuard::take(dir / "run");
    ASSERT_TRUE(guard && *guard);
    const fs::path lock_file = data_folder_lock_path(dir / "data");
    struct Case {
        const char* why;
        std::string runtime;  // what the holder wrote as its runtime folder
        int holds_ms;         // how long it holds the lock
        bool taken;
        std::string error;  // the start of the sentence when refused
    };
    const Case cases[] = {
        {"a copy of this session that ends", (dir / "run").string(), 800, true, ""},
        {"a copy of another session", (dir / "other-run").string(), 800, false,
         "Kovalune is already running on the data folder " + (dir / "data").string() +
             " (process "},
        {"a copy that wrote no runtime folder", "", 800, false,
         "Kovalune is already running on the data folder "},
        {"a copy of this session that does not end", (dir / "run").string(), 5000, false,
         "Kovalune (process "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string script = "exec 9<>'" + lock_file.string() +
                                   "'; flock 9; printf '%s\\n%s\\n' $$ '" + c.runtime +
                                   "' >&9; touch '" + (dir / "locked").string() + "'; exec sleep " +
                                   std::to_string(c.holds_ms / 1000.0);
        fs::remove(dir / "locked");
        testing::Child holder({"/bin/sh", "-c", script}, {}, dir.path());
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(dir / "locked"); }, 5s));
        auto held = hold_data_folder(dir / "data", 2s);
        if (c.taken) {
            ASSERT_TRUE(held) << held.error();
            EXPECT_GT(held->count(), 0);
            EXPECT_EQ(testing::read_text(lock_file),
                      std::to_string(::getpid()) + "\n" + (dir / "run").string() + "\n");
            // Held once, taken again at no cost.
            auto again = hold_data_folder(dir / "data", 2s);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->count(), 0);
            // The lock is this process's alone, not passed on to what it starts.
            testing::Child probe({"/usr/bin/flock", "-n", lock_file.string(), "true"}, {},
                                 dir.path());
            EXPECT_EQ(probe.wait(5s), 1);
            // Leave it for the next case.
            fs::create_directory(dir / "elsewhere");
            ASSERT_TRUE(hold_data_folder(dir / "elsewhere", 2s));
        } else {
            ASSERT_FALSE(held);
            EXPECT_TRUE(held.error().starts_with(c.error)) << held.error();
            EXPECT_NE(held.error().find("(process " + std::to_string(holder.pid()) + ")"),
                      std::string::npos)
                << held.error();
        }
        holder.signal(SIGKILL);
        (void)holder.wait(5s);
    }
}

// A lock file left by a start under sudo belongs to root: the user's own start, in a folder it
// may write, is told whose the file is, not that the folder cannot be written. The program runs
// as another user (nobody) over folders of that user's, the lock file being this user's.
TEST(SingleInstance, ALockFileOfAnotherUserIsToldAsSuch) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    constexpr uid_t kNobody = 65534;
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec,
                    fs::perm_options::replace);
    const fs::path data = dir / "data" / "com.kovalune.desktop";
    fs::create_directories(data);
    fs::create_directories(dir / "run");
    for (const fs::path& own : {dir / "data", data, dir / "run"})
        ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0) << own;
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path lock_file = data_folder_lock_path(data);
    std::ofstream(lock_file) << "4242\n";
    fs::permissions(lock_file, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    testing::Child program({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            std::string(KV_BUILD_DIR) + "/kovalune", "--headless"},
                           {{"HOME", (dir / "data").string()},
                            {"XDG_DATA_HOME", (dir / "data").string()},
                            {"XDG_CONFIG_HOME", (dir / "data").string()},
                            {"XDG_RUNTIME_DIR", (dir / "run").string()}},
                           dir.path());
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(30s), 1) << program.output();
    EXPECT_NE(program.output().find("Kovalune cannot use its data folder " + data.string() +
                                    ": its lock file " + lock_file.string() +
                                    " belongs to another user: root (uid 0). Remove that file "
                                    "(as that user, or with sudo), then open Kovalune again. "
                                    "Nothing was changed."),
              std::string::npos)
        << program.output();
    EXPECT_EQ(program.output().find("cannot be written"), std::string::npos) << program.output();
    EXPECT_EQ(testing::read_text(lock_file), "4242\n");
}

TEST(SingleInstance, RuntimeFolder) {
    TempDir dir;
    fs::create_directory(dir / "private");
    fs::permissions(dir / "private", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(dir / "shared");
    fs::permissions(dir / "shared", fs::perms::all, fs::perm_options::replace);
    {
        ScopedEnv env("XDG_RUNTIME_DIR", (dir / "private").string());
        EXPECT_EQ(runtime_dir(), dir / "private");
    }
    {
        ScopedEnv env("XDG_RUNTIME_DIR", (dir / "shared").string());
        auto refused = runtime_dir();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "the runtime folder " + (dir / "shared").string() +
                                       " is not a private folder of this user");
    }
    {
        ScopedEnv env("XDG_RUNTIME_DIR", "run/here");
        auto refused = runtime_dir();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "XDG_RUNTIME_DIR (run/here) is not an absolute path");
    }
    {
        ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
        auto fallback = runtime_dir();
        ASSERT_TRUE(fallback) << fallback.error();
        struct stat st {};
        ASSERT_EQ(::lstat(fallback->c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
}

}  // namespace
}  // namespace kv::app
