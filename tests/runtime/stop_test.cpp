// The program's stop reaches work that would otherwise wait out its whole time-out: an HTTP
// transfer to a server that takes the request and never answers, and helper programs that
// never end. Each gives up once the stop is asked for, with its own sentence, and leaves no
// process behind.
#include "base/stop.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "platform/child_process.h"
#include "platform/process.h"
#include "runtime/http.h"
#include "support/child.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

using testing::SilentServer;

// The pid written by a shell that then becomes `sleep`.
pid_t sleeper_pid(const std::filesystem::path& file) {
    const std::string text = testing::read_text(file);
    return text.empty() ? 0 : std::stoi(text);
}

TEST(ProgramStop, LongWaitsGiveUpOnceTheStopIsAskedFor) {
    SilentServer server;
    testing::TempDir dir;
    const auto pid_file = [&](const char* name) { return (dir / name).string(); };
    struct Row {
        const char* what;
        std::function<bool()> under_way;  // the work has reached its wait
        std::function<std::string()> work;
        std::string outcome;
        const char* pid_name;  // the helper that must be gone afterwards, if any
    };
    const Row rows[] = {
        {"a model call that is never answered", [&] { return server.requests() == 1; },
         [&] {
             runtime::http::Request request;
             request.method = "POST";
             request.url = server.url() + "/v1/chat/completions";
             request.json_body("{}");
             auto sent = runtime::http::send(request);
             return sent ? std::string("answered") : std::string(sent.error());
         },
         "stopped", nullptr},
        {"a helper waited for", [&] { return sleeper_pid(pid_file("child")) != 0; },
         [&] {
             auto ran = platform::run_child(
                 {"/bin/sh", "-c", "echo $$ > '" + pid_file("child") + "'; exec sleep 600"},
                 600'000ms);
             return ran ? std::string("ended") : std::string(ran.error());
         },
         "/bin/sh was stopped: the program is ending", "child"},
        {"a helper whose answer is read", [&] { return sleeper_pid(pid_file("captured")) != 0; },
         [&] {
             auto ran = platform::run_captured(
                 {"/bin/sh", "-c", "echo $$ > '" + pid_file("captured") + "'; exec sleep 600"},
                 600'000ms);
             if (!ran) return std::string(ran.error());
             return std::string(ran->timed_out ? "cut off" : "ended");
         },
         "cut off", "captured"},
    };
    for (const Row& row : rows) {
        auto result = std::async(std::launch::async, row.work);
        ASSERT_TRUE(testing::eventually(row.under_way, 5s)) << row.what;
        EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout)
            << row.what << ": it ended before the stop";
        base::request_stop();
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << row.what;
        EXPECT_EQ(result.get(), row.outcome) << row.what;
        base::clear_stop_for_tests();
        if (row.pid_name) {
            const pid_t helper = sleeper_pid(pid_file(row.pid_name));
            EXPECT_NE(::kill(helper, 0), 0) << row.what << ": the helper still runs";
        }
    }
}

}  // namespace
}  // namespace kv
