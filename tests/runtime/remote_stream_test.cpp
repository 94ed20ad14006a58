#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/unicode.h"
#include "runtime/complete.h"
#include "runtime/request_log.h"
#include "runtime/stream.h"
#include "stand_ins.h"
#include "support/log_capture.h"

namespace kv::runtime {
namespace {

using testing::Json;
using Lines = std::vector<std::string>;

std::string data(const json::Value& payload) {
    return "data: " + payload.dump();
}
std::string openai_piece(const char* text) {
    return data({{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}});
}
std::string anthropic_text(const char* text) {
    return data(
        {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
}
std::string header(const httplib::Headers& headers, const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}
const std::string kMessageStop = R"(data: {"type":"message_stop"})";

// Cloud and relay services in this process, each answering with the lines it is given.
class RemoteStream : public ::testing::Test {
  protected:
    RemoteStream() {
        open_request_log(log_dir_ / "ai-requests.json");
        for (const char* path : {"/v1/chat/completions", "/v1/messages", "/api/desktop/ai"}) {
            server_->Post(path,
                          [this](const httplib::Request& request, httplib::Response& response) {
                              bodies_.push_back(json::Value::parse(request.body));
                              headers_.push_back(request.headers);
                              if (status_ != 200) {
                                  response.status = status_;
                                  response.set_content(error_body_, "application/json");
                                  return;
                              }
                              testing::send_event_lines(response, lines_, cut_);
                          });
        }
    }
    ModelTarget openai() const {
        return {OpenAiTarget{"sk-test", "gpt-4o", server_.base() + "/v1"}};
    }
    ModelTarget anthropic() const {
        return {AnthropicTarget{"ak-test", "claude-sonnet-5-5", server_.base() + "/v1"}};
    }
    ModelTarget relay(bool organisation) const {
        return {ServerTarget{server_.base() + "/", "bearer-1", "ask", organisation}};
    }
    Result<std::string> call(const ModelTarget& target, Lines lines,
                             std::string user = "question") {
        lines_ = std::move(lines);
        tokens_.clear();
        return stream_chat(target, "system", user, 500,
                           [this](std::string_view piece) { tokens_.emplace_back(piece); });
    }
    uint64_t counted(std::string_view destination) const {
        for (const auto& row : load_request_log())
            if (row.destination == destination) return row.count;
        return 0;
    }

    testing::TempDir log_dir_;
    testing::LoopbackServer server_;
    Lines lines_;
    bool cut_ = false;
    int status_ = 200;
    std::string error_body_;
    std::vector<json::Value> bodies_;
    std::vector<httplib::Headers> headers_;
    std::vector<std::string> tokens_;
};

TEST_F(RemoteStream, OpenAiPiecesArriveInOrder) {
    testing::LogCapture log;
    auto answer = call(
        openai(), {": comment", "event: chunk", "", openai_piece("Hel"),
                   R"(data:{"choices":[{"delta":{"content":""}}]})", openai_piece("lo."),
                   R"(data: {"choices":[],"usage":{"prompt_tokens":5}})",
                   R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})", "data: [DONE]  "});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Hello.");
    EXPECT_EQ(tokens_, (Lines{"Hel", "lo."}));  // the empty piece is passed over
    EXPECT_EQ(header(headers_[0], "Authorization"), "Bearer sk-test");
    EXPECT_EQ(bodies_[0]["stream"], true);
    EXPECT_FALSE(bodies_[0].contains("response_format"));
    EXPECT_EQ(log.matching("answer (openai): 8 chars of prompt, 6 chars back in ").size(), 1u);
    EXPECT_EQ(counted("OpenAI"), 1u);
}

TEST_F(RemoteStream, OpenAiFailuresInTheStream) {
    const std::string long_message(500, 'm');
    struct Case {
        Lines lines;
        std::string error;
        Lines tokens;
    };
    const Case cases[] = {
        {{openai_piece("Sure"), R"(data: {"choices":[{"delta":{"refusal":"I can't"}}]})",
          "data: [DONE]"},
         "The model declined this item",
         {"Sure"}},
        {{openai_piece(" \n"), R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})",
          "data: [DONE]"},
         "model produced no answer (finish: length)",
         {" \n"}},
        {{"data: [DONE]"}, "model produced no answer (finish: )", {}},
        {{data({{"error", {{"message", long_message}}}})},
         "model call failed: OpenAI: " + long_message.substr(0, 200),
         {}},
        {{openai_piece("Half")},
         "Could not reach OpenAI: the stream broke off before the answer finished",
         {"Half"}},
    };
    for (const Case& c : cases) {
        auto answer = call(openai(), c.lines);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(tokens_, c.tokens) << c.error;
    }
    auto not_json = call(openai(), {"data: {oops", "data: [DONE]"});
    EXPECT_TRUE(not_json.error().starts_with("[json.exception.parse_error")) << not_json.error();
}

TEST_F(RemoteStream, OpenAiPromptsAreShortenedPast60000Characters) {
    Lines ok = {openai_piece("ok"), "data: [DONE]"};
    ASSERT_TRUE(call(openai(), ok, std::string(60'000, 'q')));
    ASSERT_TRUE(call(openai(), ok, std::string(60'001, 'q')));
    auto user = [&](size_t i) { return bodies_[i]["messages"][1]["content"].get<std::string>(); };
    EXPECT_EQ(user(0), std::string(60'000, 'q'));
    EXPECT_EQ(base::char_count(user(1)), 59'977u);
}

TEST_F(RemoteStream, AnthropicEvents) {
    auto answer =
        call(anthropic(), {"event: message_start", R"(data: {"type":"message_start"})",
                           "data: not json", anthropic_text("Bon"), anthropic_text(""),
                           data({{"type", "content_block_delta"},
                                 {"delta", {{"type", "input_json_delta"}, {"text", "x"}}}}),
                           anthropic_text("jour."),
                           R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
                           kMessageStop});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Bonjour.");
    EXPECT_EQ(tokens_, (Lines{"Bon", "", "jour."}));
    EXPECT_EQ(header(headers_[0], "x-api-key"), "ak-test");
    EXPECT_EQ(header(headers_[0], "anthropic-version"), "2026-10-21");
    EXPECT_EQ(counted("Anthropic"), 1u);

    struct Case {
        Lines lines;
        std::string error;
    };
    const Case cases[] = {
        {{R"(data: {"type":"error","error":{"type":"overloaded_error"}})"},
         "model call failed: Anthropic returned status code 529: unknown error"},
        {{data({{"type", "error"},
                {"error", {{"type", "api_error"}, {"message", std::string(300, 'e')}}}})},
         "model call failed: Anthropic: " + std::string(200, 'e')},
        {{anthropic_text("No."),
          R"(data: {"type":"message_delta","delta":{"stop_reason":"refusal"}})", kMessageStop},
         "The model declined this item"},
        {{R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"}})", kMessageStop},
         "model produced no answer (stop: max_tokens)"},
        {{anthropic_text("Half")},
         "Could not reach Anthropic: the stream broke off before the answer finished"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(anthropic(), c.lines).error(), c.error);
}

TEST_F(RemoteStream, RelayEventsAndTheServedModel) {
    testing::LogCapture log;
    auto answer =
        call(relay(true),
             {": ping", R"(data: {"delta":"Good "})", "data: garbage", R"(data: {"done":false})",
              R"(data: {"error":{"code":1}})", R"(data:{"delta":"morning."})",
              R"(data: {"done":true,"model":"  relay-model-7  "})", R"(data: {"delta":"unread"})"});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Good morning.");
    EXPECT_EQ(tokens_, (Lines{"Good ", "morning."}));
    EXPECT_EQ(served_model(), "relay-model-7");
    EXPECT_EQ(
        bodies_[0],
        json::Value::parse(
            R"({"purpose":"ask","system":"system","user":"question","maxTokens":500,"stream":true})"));
    EXPECT_EQ(header(headers_[0], "Authorization"), "Bearer bearer-1");
    EXPECT_EQ(log.matching("answer (organisation key): 13 chars back in ").size(), 1u);
    EXPECT_EQ(counted("your organisation's server"), 1u);

    struct Case {
        Lines lines;
        std::string error;
    };
    const Case cases[] = {
        {{R"(data: {"done":true})"}, "model produced no answer"},
        {{R"(data: {"delta":"x","done":true})"},
         "Could not reach managed AI: the stream broke off before the answer finished"},
        {{data({{"error", std::string(250, 'r')}})},
         "model call failed: managed AI: " + std::string(200, 'r')},
    };
    for (const Case& c : cases) EXPECT_EQ(call(relay(false), c.lines).error(), c.error);
    EXPECT_EQ(counted("managed AI"), 3u);
    EXPECT_EQ(log.matching("answer (managed)").size(), 0u);
}

TEST_F(RemoteStream, FailedRequestsAndCutStreamsOnEveryRoute) {
    struct Case {
        ModelTarget target;
        int status;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {anthropic(), 529, "", "model call failed: Anthropic returned status code 529: "},
        {anthropic(), 429,
         R"({"type":"error","error":{"type":"rate_limit_error","message":"Slow down"}})",
         "Anthropic rate limit reached (status code 429): Slow down"},
        {openai(), 401, R"({"error":{"message":"Incorrect API key"}})",
         "The API key was refused. Check it in Settings, AI engine."},
        {relay(false), 502, "", "The AI provider refused the request"},
        {relay(true), 413, R"({"error":"too big"})",
         "model call failed: the text is too long for managed AI (HTTP 413): too big"},
    };
    for (const Case& c : cases) {
        status_ = c.status;
        error_body_ = c.body;
        EXPECT_EQ(call(c.target, {}).error(), c.error) << c.status;
    }
    status_ = 200;
    cut_ = true;
    for (const auto& [target, name] :
         {std::pair{openai(), "OpenAI"}, std::pair{anthropic(), "Anthropic"},
          std::pair{relay(false), "managed AI"}}) {
        auto cut = call(target, {openai_piece("So far")});
        ASSERT_FALSE(cut);
        EXPECT_TRUE(cut.error().starts_with(
            fmt::format("Could not reach {}: the stream broke off (", name)))
            << cut.error();
    }

    // Nothing listens: the call fails and is counted all the same.
    ModelTarget nowhere{
        OpenAiTarget{"k", "gpt-4o", fmt::format("http://127.0.0.1:{}/v1", testing::closed_port())}};
    uint64_t before = counted("OpenAI");
    auto refused = stream_chat(nowhere, "s", "u", 10, {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Could not reach OpenAI: ")) << refused.error();
    EXPECT_EQ(counted("OpenAI"), before + 1);
}

}  // namespace
}  // namespace kv::runtime
