#include "runtime/complete.h"

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "runtime/request_log.h"
#include "runtime/server.h"
#include "stand_ins.h"
#include "support/log_capture.h"

namespace kv::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Json;

const json::Value kSchema =
    json::Value::parse(R"({"type":"object","properties":{"title":{"type":"string"}}})");

TEST(CompleteLocal, RetriesA400OnceAndReportsFailuresToTheBackendRule) {
    testing::LlamaFolder folder;
    StartLimits limits;
    limits.poll = 20ms;
    auto server = start_server(folder.dir(), folder.model(), folder.log(), {}, limits);
    ASSERT_TRUE(server) << server.error();
    ModelTarget local{BundledTarget{server->port}};
    const std::string user(9'000, 'u');

    folder.configure({{"replies",
                       {{{"status", 400}, {"body", "{}"}},
                        {{"content", R"({"title":"x"})"}, {"tokens_per_second", 31.5}}}}});
    auto done = complete(local, "sys", user, kSchema, 400);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->text, R"({"title":"x"})");
    EXPECT_EQ(done->tokens_per_second, 31.5);
    auto sent = folder.requests_to("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(base::char_count(sent[0]["body"]["messages"][1]["content"].get<std::string>()),
              6'977u);
    EXPECT_EQ(base::char_count(sent[1]["body"]["messages"][1]["content"].get<std::string>()),
              4'177u);
    EXPECT_EQ(sent[0]["body"]["response_format"]["json_schema"]["schema"], kSchema);
    EXPECT_EQ(sent[0]["authorization"], "Bearer " + *run_key());

    struct Case {
        json::Value replies;
        std::string error;
        size_t requests;
        bool backend_rule;
    };
    const Case cases[] = {
        {{{{"status", 400}, {"body", "a"}},
          {{"status", 400}, {"body", R"({"error":{"message":"no room"}})"}}},
         "model call failed: status code 400: no room",
         2,
         false},
        {{{{"status", 500}, {"body", R"({"error":{"message":"Compute error"}})"}}},
         "model call failed: status code 500: Compute error",
         1,
         true},
    };
    for (const Case& c : cases) {
        folder.configure({{"replies", c.replies}});
        size_t before = folder.requests_to("/v1/chat/completions").size();
        testing::LogCapture log;
        auto failed = complete(local, "sys", "user", kSchema, 10);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.error);
        EXPECT_EQ(folder.requests_to("/v1/chat/completions").size() - before, c.requests);
        if (c.backend_rule) {
            EXPECT_EQ(log.matching("stopping it so the next call gets a fresh one").size() +
                          log.matching("leaving it be").size(),
                      1u);
        }
    }
}

class CompleteRemote : public ::testing::Test {
  protected:
    CompleteRemote() {
        open_request_log(dir_ / "ai-requests.json");
        for (const char* path : {"/v1/chat/completions", "/v1/messages", "/api/desktop/ai",
                                 "/local/v1/chat/completions"})
            server_->Post(path,
                          [this](const httplib::Request& request, httplib::Response& response) {
                              bodies_.push_back(json::Value::parse(request.body));
                              response.set_content(answer_, "application/json");
                          });
    }
    Result<Completion> ask(const ModelTarget& target, std::string answer) {
        answer_ = std::move(answer);
        return complete(target, "sys", "user", kSchema, 300);
    }
    ModelTarget openai() const { return {OpenAiTarget{"k", "gpt-4o", server_.base() + "/v1"}}; }
    ModelTarget anthropic() const {
        return {AnthropicTarget{"k", "claude-haiku-5-5", server_.base() + "/v1"}};
    }
    ModelTarget relay() const { return {ServerTarget{server_.base(), "t", "write", false}}; }

    testing::TempDir dir_;
    testing::LoopbackServer server_;
    std::string answer_;
    std::vector<json::Value> bodies_;
};

TEST_F(CompleteRemote, CloudAnswersAndTheirRefusals) {
    struct Case {
        bool openai;
        std::string answer;
        std::string text_or_error;
        bool ok;
    };
    const Case cases[] = {
        {true,
         R"({"choices":[{"message":{"content":" {\"a\":1} "}}],"usage":{"completion_tokens":4}})",
         " {\"a\":1} ", true},
        {true, R"({"choices":[{"message":{"content":"x","refusal":"no"}}]})",
         "The model declined this item", false},
        {true, R"({"choices":[{"message":{"content":"x","refusal":"  "}}]})", "x", true},
        {true, R"({"choices":[{"message":{"content":" \n"},"finish_reason":"length"}]})",
         "model call failed: the answer was cut off at the token limit", false},
        {true, R"({"choices":[{"message":{"content":" "},"finish_reason":"stop"}]})",
         "empty model response", false},
        {true, R"({"choices":[]})", "empty model response", false},
        {false,
         R"({"content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"{\"a\":"},{"type":"text","text":"2}"}],"usage":{"output_tokens":3}})",
         R"({"a":2})", true},
        {false, R"({"stop_reason":"max_tokens","content":[{"type":"text","text":"{\"a\":"}]})",
         "model call failed: the answer was cut off at the token limit", false},
        {false, R"({"stop_reason":"refusal","content":[]})", "The model declined this item", false},
        {false, R"({"content":[{"type":"text","text":"  "}]})", "empty model response", false},
    };
    for (const Case& c : cases) {
        auto result = ask(c.openai ? openai() : anthropic(), c.answer);
        ASSERT_EQ(result.has_value(), c.ok) << c.answer;
        EXPECT_EQ(c.ok ? result->text : result.error(), c.text_or_error) << c.answer;
    }
    auto not_json = ask(openai(), R"({"choices":)");
    EXPECT_TRUE(not_json.error().starts_with(
        "Could not reach OpenAI: the answer did not arrive whole ([json.exception"))
        << not_json.error();
    auto anthropic_not_json = ask(anthropic(), "<html>");
    EXPECT_TRUE(anthropic_not_json.error().starts_with(
        "Could not reach Anthropic: the answer did not arrive whole ("));
    // Bodies carry the schema; the Anthropic one rewritten, with the model's switches.
    EXPECT_EQ(bodies_[0]["response_format"]["json_schema"]["schema"], kSchema);
    EXPECT_EQ(bodies_[6]["max_tokens"], 300);
    EXPECT_EQ(bodies_[6]["output_config"]["format"]["schema"]["additionalProperties"], false);
    EXPECT_EQ(tokens_per_second(50, 0.0001), 50'000);
    EXPECT_EQ(tokens_per_second(50, 2), 25);
}

TEST_F(CompleteRemote, RelayAnswersKeepTheServedModel) {
    auto first = ask(relay(), R"({"text":"{\"ok\":true}","model":"  managed-large  "})");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->text, R"({"ok":true})");
    EXPECT_EQ(first->tokens_per_second, 0);
    EXPECT_EQ(served_model(), "managed-large");
    EXPECT_EQ(bodies_[0]["schema"], kSchema);
    EXPECT_EQ(bodies_[0]["purpose"], "write");
    ASSERT_TRUE(ask(relay(), R"({"text":"{}"})"));
    EXPECT_EQ(served_model(), "managed-large");  // no model: unchanged
    ASSERT_TRUE(ask(relay(), R"({"text":"{}","model":")" + std::string(100, 'n') + R"("})"));
    EXPECT_EQ(served_model(), std::string(80, 'n'));
    EXPECT_EQ(ask(relay(), R"({"text":"  "})").error(), "empty model response");
    EXPECT_TRUE(ask(relay(), "nope")
                    .error()
                    .starts_with("Could not reach managed AI: the answer did not arrive whole ("));

    uint64_t managed = 0;
    for (const auto& row : load_request_log())
        if (row.destination == "managed AI") managed = row.count;
    EXPECT_EQ(managed, 5u);
    ModelTarget nowhere{
        OpenAiTarget{"k", "gpt-4o", fmt::format("http://127.0.0.1:{}/v1", testing::closed_port())}};
    EXPECT_TRUE(
        complete(nowhere, "s", "u", kSchema, 1).error().starts_with("Could not reach OpenAI: "));
    EXPECT_EQ(load_request_log().size(), 2u);  // the failed call was counted under "OpenAI"
}

}  // namespace
}  // namespace kv::runtime
