#include "engine/idle_unload.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "engine/engine_state.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"
#include "support/log_capture.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;
constexpr uint64_t GiB = 1ULL << 30;
constexpr std::string_view kUnloaded = "engine: models unloaded after 45 min idle";

runtime::StartLimits quick() {
    runtime::StartLimits limits;
    limits.poll = 20ms;
    limits.ready = 20s;
    return limits;
}

// Puts a stand-in server in each empty slot; answers the pids of both.
std::vector<pid_t> ensure_servers(const testing::LlamaFolder& folder) {
    std::vector<pid_t> pids;
    for (auto* slot : {&runtime::chat_slot(), &runtime::embed_slot()}) {
        auto held = base::lock(*slot);
        if (!*held) {
            auto server =
                runtime::start_server(folder.dir(), folder.model(), folder.log(), {}, quick());
            EXPECT_TRUE(server) << server.error();
            if (server) *held = std::move(*server);
        }
        if (*held) pids.push_back((*held)->process.pid());
    }
    return pids;
}

bool any_server() {
    return base::lock(runtime::chat_slot())->has_value() ||
           base::lock(runtime::embed_slot())->has_value();
}

TEST(IdleUnload, BatteryMemoryAndIdleTimeDecide) {
    struct Row {
        bool battery;
        std::optional<uint64_t> memory;
        std::optional<std::chrono::seconds> idle;  // none: the clock holds no stamp
        bool servers;
        bool unloads;
        const char* why;
    };
    // In this order: the unload of row 5 leaves the clock without a stamp for row 6.
    const Row rows[] = {
        {false, 8 * GiB, 3h, true, false, "on mains power nothing is unloaded"},
        {true, 16 * GiB, 3h, true, false, "16 GiB is enough to keep the models"},
        {true, 9 * GiB, 3h, true, false, "exactly 9 GiB is enough too"},
        {true, 8 * GiB, 2'700s, true, false, "exactly 45 minutes is not idle"},
        {true, 8 * GiB, 2'701s, true, true, "45 minutes and a second"},
        {true, 8 * GiB, std::nullopt, true, false,
         "no model call since start (or since the unload)"},
        {true, std::nullopt, 2'701s, true, true,
         "a memory size that cannot be read: the battery counts"},
        {true, 8 * GiB, 2'701s, false, false, "no server runs"},
    };

    testing::LlamaFolder folder;
    testing::EngineState s;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        std::vector<pid_t> pids;
        if (row.servers) {
            pids = ensure_servers(folder);
        } else {
            runtime::stop_servers();
        }
        std::optional<MonotonicTime> stamp;
        if (row.idle) {
            touch_model_use();
            stamp = last_model_use();
        }
        // Starting servers and their health checks are no model use.
        ASSERT_EQ(last_model_use(), stamp);
        {
            auto status = base::lock(s.state().engine_status);
            status->detail = "ready";
            status->model = "Qwen3-4B.gguf";
        }

        testing::LogCapture log;
        const MonotonicTime now =
            stamp ? *stamp + *row.idle : std::chrono::steady_clock::now() + 24h;
        idle_unload(s.state(), IdleFacts{row.battery, row.memory, now});

        const auto messages = log.messages();
        const bool logged = std::ranges::find(messages, kUnloaded) != messages.end();
        EXPECT_EQ(logged, row.unloads);
        EXPECT_EQ(s.status().detail, row.unloads ? "idle, models unloaded" : "ready");
        EXPECT_EQ(s.status().model, "Qwen3-4B.gguf");
        EXPECT_EQ(last_model_use(), row.unloads ? std::nullopt : stamp);
        EXPECT_EQ(any_server(), row.servers && !row.unloads);
        if (row.unloads) {
            for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0) << "the stand-in has ended";
        }
    }
    runtime::stop_servers();
}

TEST(IdleUnload, ModelCallsStampTheClock) {
    const auto before = std::chrono::steady_clock::now();
    touch_model_use();
    const auto first = last_model_use();
    ASSERT_TRUE(first);
    EXPECT_GE(*first, before);
    EXPECT_LE(*first, std::chrono::steady_clock::now());

    // A check that finds the models in use leaves the stamp alone.
    testing::EngineState s;
    idle_unload(s.state(), IdleFacts{true, 4 * GiB, *first + 60s});
    EXPECT_EQ(last_model_use(), first);
    touch_model_use();
    EXPECT_GE(*last_model_use(), *first);
}

}  // namespace
}  // namespace kv::engine
