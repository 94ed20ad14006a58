// The real llama-server, as `make deps` builds it, with tiny random-weight models: what the
// stand-in cannot prove. The program's command line and environment are accepted, the key it
// passes through the environment is enforced, the health wait ends when the model is loaded,
// answers stream, the embedding server's flags give vectors of the expected width, a server
// stops when its slot is emptied, and a server left behind is found through /proc.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "real_llama.h"
#include "runtime/embed.h"
#include "runtime/http.h"
#include "runtime/server.h"
#include "runtime/stream.h"
#include "stand_ins.h"

namespace kv::runtime {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RealLlamaServer : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = folder_.ready();
        ASSERT_TRUE(made) << made.error();
        models_ = *made;
    }
    void TearDown() override { stop_servers(); }

    Result<Server> start(const fs::path& model, const std::vector<std::string>& extra) {
        StartLimits limits;
        limits.poll = 20ms;
        limits.ready = 120s;
        return start_server(folder_.dir(), model, folder_.log(), extra, limits);
    }
    // Status of a GET of `path` on the server, with the run's key when `keyed`.
    static long get_status(uint16_t port, std::string_view path, bool keyed) {
        http::Request request;
        request.url = fmt::format("http://127.0.0.1:{}{}", port, path);
        request.timeout = 10s;
        if (keyed) local_auth(request);
        auto response = http::send(request);
        return response ? response->status() : -1;
    }

    testing::RealLlamaFolder folder_;
    testing::TinyModels models_;
};

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited < limit; waited += 20ms) {
        if (::kill(pid, 0) != 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST_F(RealLlamaServer, TheChatServerTakesTheProgramsArgumentsKeyAndStreams) {
    auto server = start(models_.chat, kChatServerArgs);
    ASSERT_TRUE(server) << server.error() << "\n" << testing::read_text_file(folder_.log());
    const uint16_t port = server->port;
    EXPECT_TRUE(health_ok(port));

    // The key came through the environment, and the server holds every caller to it.
    ASSERT_TRUE(run_key());
    EXPECT_EQ(get_status(port, "/v1/models", false), 401);
    EXPECT_EQ(get_status(port, "/v1/models", true), 200);

    std::vector<std::string> pieces;
    auto answer = stream_local_chat(port, "You are terse.", "Say hello.", 24, 4'000,
                                    [&](std::string_view piece) { pieces.emplace_back(piece); });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_GT(pieces.size(), 1u);  // piece by piece, not in one block
    std::string joined;
    for (const auto& piece : pieces) joined += piece;
    EXPECT_EQ(joined, answer->text);
    EXPECT_TRUE(answer->finish_reason == "length" || answer->finish_reason == "stop")
        << answer->finish_reason;

    // In its slot, it ends when the slots are emptied, as at the program's exit.
    const pid_t pid = server->process.pid();
    *base::lock(chat_slot()) = std::move(*server);
    stop_servers();
    EXPECT_TRUE(ends_within(pid, 1s));
    EXPECT_FALSE(health_ok(port));
}

TEST_F(RealLlamaServer, TheEmbeddingServerGivesUnitVectorsOfTheExpectedWidth) {
    auto server = start(models_.embed, kEmbedServerArgs);
    ASSERT_TRUE(server) << server.error() << "\n" << testing::read_text_file(folder_.log());
    auto vectors = embed(server->port, {"Revised tender for Priya", "lunch"});
    ASSERT_TRUE(vectors) << vectors.error();
    ASSERT_EQ(vectors->size(), 2u);
    for (const auto& vector : *vectors) {
        ASSERT_EQ(vector.size(), kEmbeddingDimensions);
        double sum = 0;
        for (float v : vector) sum += static_cast<double>(v) * v;
        EXPECT_NEAR(sum, 1.0, 1e-3);
    }
    EXPECT_NE((*vectors)[0], (*vectors)[1]);
}

TEST_F(RealLlamaServer, ALeftoverServerIsFoundThroughProcAndEnded) {
    // Started the way the program starts its servers, and then forgotten, as after a crash.
    auto leftover = start(models_.chat, kChatServerArgs);
    ASSERT_TRUE(leftover) << leftover.error();
    testing::RealLlamaFolder other;
    ASSERT_TRUE(other.ready()) << other.error();
    StartLimits limits;
    limits.poll = 20ms;
    limits.ready = 120s;
    auto another = start_server(other.dir(), models_.chat, other.log(), kChatServerArgs, limits);
    ASSERT_TRUE(another) << another.error();

    auto found = platform::processes_with_exe(folder_.program());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, leftover->process.pid());
    kill_stray_servers(folder_.dir());
    auto ended = leftover->process.wait_for(5s);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->describe(), "signal: 9 (SIGKILL)");
    // Another installation's server keeps running.
    EXPECT_TRUE(another->process.running());
    EXPECT_TRUE(health_ok(another->port));
}

}  // namespace
}  // namespace kv::runtime
