// The stand-in llama-server's routes, fixed vectors and delays, which the writers' tests rely
// on: a route answers by a text of the messages with a count of its own that outlives a
// restart of the program.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process.h"
#include "runtime/stand_ins.h"

namespace kv::testing {
namespace {

class StandInRoutes : public ::testing::Test {
  protected:
    void start() {
        port_ = closed_port();
        auto child =
            platform::spawn(program({llama_.program().string(), "--port", std::to_string(port_)}));
        ASSERT_TRUE(child) << child.error();
        child_ = std::move(*child);
        httplib::Client client("127.0.0.1", port_);
        for (int i = 0; i < 400; ++i) {
            if (auto answer = client.Get("/health"); answer && answer->status == 200) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the stand-in did not start";
    }
    void stop() {
        child_.kill();
        child_ = {};
    }

    // The content of a whole (not streamed) chat answer, or the status when it is an error.
    std::string chat(std::string_view text) {
        httplib::Client client("127.0.0.1", port_);
        Json body{{"messages", Json::array({Json{{"role", "system"}, {"content", "You help."}},
                                            Json{{"role", "user"}, {"content", text}}})}};
        auto answer = client.Post("/v1/chat/completions", body.dump(), "application/json");
        if (!answer) return "no answer";
        if (answer->status != 200) return std::to_string(answer->status) + " " + answer->body;
        return Json::parse(answer->body)["choices"][0]["message"]["content"].get<std::string>();
    }

    LlamaFolder llama_;
    platform::Child child_;
    int port_ = 0;
};

TEST_F(StandInRoutes, FirstMatchingRouteAnswersWithItsOwnCountAcrossRestarts) {
    llama_.configure(Json::parse(R"({
        "replies": [{"content": "plain"}],
        "routes": [
            {"contains": "Open commitments:", "replies": [{"status": 500, "body": "Compute error"},
                                                           {"content": "closed"}]},
            {"contains": "TYPING:", "replies": [{"content": "t1"}, {"content": "t2"}]},
            {"contains": "commitments", "replies": [{"content": "never reached first"}]}
        ]})"));
    start();
    EXPECT_EQ(chat("Open commitments: one"), "500 Compute error");
    EXPECT_EQ(chat("TYPING: a"), "t1");
    EXPECT_EQ(chat("nothing routed"), "plain");
    stop();
    start();  // the route's count goes on where it stopped
    EXPECT_EQ(chat("Open commitments: one"), "closed");
    EXPECT_EQ(chat("Open commitments: two"), "closed");  // the last reply repeats
    EXPECT_EQ(chat("TYPING: b"), "t2");
    EXPECT_EQ(chat("about commitments"), "never reached first");

    // A changed behaviour file starts every count again.
    llama_.configure(Json::parse(R"({"routes": [{"contains": "TYPING:",
                                     "replies": [{"content": "again"}, {"content": "later"}]}]})"));
    EXPECT_EQ(chat("TYPING: c"), "again");
}

TEST_F(StandInRoutes, GivenVectorsAnswerTheInputsThatHoldTheirText) {
    llama_.configure(Json::parse(R"({"embedding_dims": 4,
        "vectors": [{"contains": "invoice", "vector": [1, 0, 0, 0]}]})"));
    start();
    httplib::Client client("127.0.0.1", port_);
    auto answer =
        client.Post("/v1/embeddings", Json{{"input", {"the invoice of May", "a walk"}}}.dump(),
                    "application/json");
    ASSERT_TRUE(answer);
    Json data = Json::parse(answer->body)["data"];
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0]["embedding"], Json::parse("[1, 0, 0, 0]"));
    EXPECT_EQ(data[1]["embedding"].size(), 4u);
    EXPECT_NE(data[1]["embedding"], data[0]["embedding"]);
}

}  // namespace
}  // namespace kv::testing
