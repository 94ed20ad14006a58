#include "runtime/send.h"

#include <gtest/gtest.h>

#include "stand_ins.h"

namespace kv::runtime {
namespace {

TEST(ProxyError, SentencesByStatus) {
    struct Case {
        long status;
        std::string body;
        std::string message;
    };
    const std::string html = "  <html><body>" + std::string(300, 'x') + "</body></html>";
    const Case cases[] = {
        {429, R"({"error":"  slow down  "})",
         "managed AI rate limit reached (status code 429): slow down"},
        {429, "", "managed AI rate limit reached (status code 429)"},
        {413, "", "model call failed: the text is too long for managed AI (HTTP 413)"},
        {422, R"({"error":"no"})",
         "model call failed: managed AI could not finish this item (HTTP 422): no"},
        {502, R"({"error":"upstream said no"})",
         "The AI provider refused the request: upstream said no"},
        {502, "", "The AI provider refused the request"},
        {404, html,
         "model call failed: managed AI refused the request (HTTP 404): " + html.substr(2, 200)},
        {503, "  ", "model call failed: managed AI returned status code 503"},
        {500, R"({"error":{"message":"an object"}})",
         R"(model call failed: managed AI returned status code 500: {"error":{"message":"an object"}})"},
        {0, "", "Could not reach managed AI: Connection refused"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proxy_error(HttpFailure{c.status, "Connection refused", c.body}), c.message)
            << c.status;
}

// What the engine decides on: a refused code (401, or a 403 that says the code expired) is a
// refusal as the relay's 502 is; other refusals of one request are not.
TEST(ProxyError, KindsByStatus) {
    struct Case {
        long status;
        std::string body;
        ErrorKind kind;
    };
    const Case cases[] = {
        {401, R"({"error":"unknown tester code"})", ErrorKind::refused},
        {401, "", ErrorKind::refused},
        {403, R"({"error":"Tester code EXPIRED on 2026-12-01"})", ErrorKind::refused},
        {403, R"({"error":"not allowed for this item"})", ErrorKind::none},
        {404, "", ErrorKind::none},
        {422, "", ErrorKind::none},
        {502, "", ErrorKind::refused},
        {429, "", ErrorKind::transient},
        {503, "", ErrorKind::transient},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proxy_error(HttpFailure{c.status, "", c.body}).kind(), c.kind) << c.status;
}

TEST(ProviderError, SentencesByStatus) {
    struct Case {
        const char* name;
        long status;
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {"OpenAI", 401, R"({"error":{"message":"bad key"}})",
         "The API key was refused. Check it in Settings, AI engine."},
        {"Anthropic", 403, "", "The API key was refused. Check it in Settings, AI engine."},
        {"OpenAI", 500, R"({"error":{"message":" boom "}})",
         "model call failed: OpenAI returned status code 500:  boom "},
        {"OpenAI", 500, "", "model call failed: OpenAI returned status code 500: "},
        {"OpenAI", 400, R"({"error":"plain"})",
         R"(model call failed: OpenAI returned status code 400: {"error":"plain"})"},
        {"Anthropic", 429, R"({"error":{"message":"too many"}})",
         "Anthropic rate limit reached (status code 429): too many"},
        {"Anthropic", 529, "", "model call failed: Anthropic returned status code 529: "},
        {"OpenAI", 500, std::string(300, 'y'),
         "model call failed: OpenAI returned status code 500: " + std::string(200, 'y')},
        {"Anthropic", 0, "", "Could not reach Anthropic: timed out"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(provider_error(c.name, HttpFailure{c.status, "timed out", c.body}), c.message)
            << c.name << " " << c.status;
    EXPECT_EQ(local_error(HttpFailure{400, "", R"({"error":{"message":"context too long"}})"}),
              "model call failed: status code 400: context too long");
}

TEST(Addressing, BasesPathsAndHeaders) {
    EXPECT_EQ(proxy_address("https://relay.example/"), "https://relay.example/api/desktop/ai");
    EXPECT_EQ(proxy_address("https://relay.example///"), "https://relay.example/api/desktop/ai");

    auto openai = provider_headers(ModelTarget{OpenAiTarget{"sk-1", "gpt-4o"}}, "GET", "/models");
    EXPECT_EQ(openai.url, "https://api.openai.com/v1/models");
    EXPECT_EQ(openai.headers, (http::Headers{{"Authorization", "Bearer sk-1"}}));
    auto anthropic =
        provider_headers(ModelTarget{AnthropicTarget{"ak-2", "claude"}}, "POST", "/messages");
    EXPECT_EQ(anthropic.url, "https://api.anthropic.com/v1/messages");
    EXPECT_EQ(anthropic.headers,
              (http::Headers{{"x-api-key", "ak-2"}, {"anthropic-version", "2026-10-21"}}));
    EXPECT_EQ(provider_headers(ModelTarget{BundledTarget{8123}}, "POST", "/chat/completions").url,
              "http://127.0.0.1:8123/v1/chat/completions");
}

TEST(Sending, NoAnswerAndErrorStatusesBecomeMessages) {
    const int closed = testing::closed_port();
    auto refused = provider_post(ModelTarget{BundledTarget{static_cast<uint16_t>(closed)}},
                                 json::Value::object(), std::chrono::seconds(5));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Could not reach the model: ")) << refused.error();

    testing::LoopbackServer relay;
    std::string seen_auth;
    relay->Post("/api/desktop/ai",
                [&](const httplib::Request& request, httplib::Response& response) {
                    seen_auth = request.get_header_value("Authorization");
                    response.status = 429;
                    response.set_content(R"({"error":" wait a minute "})", "application/json");
                });
    auto limited = proxy_post(ServerTarget{relay.base() + "//", "tok-9", "ask", false},
                              json::Value::object(), std::chrono::seconds(5));
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error(), "managed AI rate limit reached (status code 429): wait a minute");
    EXPECT_EQ(seen_auth, "Bearer tok-9");
}

}  // namespace
}  // namespace kv::runtime
