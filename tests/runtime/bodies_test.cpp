#include "runtime/bodies.h"

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "runtime/text.h"

namespace kv::runtime {
namespace {

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(TruncatePrompt, KeepsHeadMarkerAndTailByCharacters) {
    struct Case {
        size_t length;
        size_t budget;
        size_t head, tail;  // 0, 0: unchanged
    };
    const Case cases[] = {
        {60'000, 60'000, 0, 0},       {60'001, 60'000, 36'000, 23'960},
        {7'000, 7'000, 0, 0},         {7'001, 7'000, 4'200, 2'760},
        {6'977, 4'200, 2'520, 1'640}, {100'000, 4'200, 2'520, 1'640},
    };
    for (const Case& c : cases) {
        // Two-byte characters, numbered by position, so that a cut in bytes would show.
        std::string text;
        for (size_t i = 0; i < c.length; ++i) text += (i % 2 ? "é" : "ü");
        std::string out = truncate_prompt(text, c.budget);
        if (c.head == 0) {
            EXPECT_EQ(out, text) << c.length;
            continue;
        }
        EXPECT_EQ(base::char_count(out), c.budget - 23) << c.length;
        EXPECT_EQ(out, std::string(base::first_chars(text, c.head)) + "\n[… shortened …]\n" +
                           std::string(base::last_chars(text, c.tail)));
    }
    EXPECT_EQ(base::char_count(kShortenedMarker), 17u);
    EXPECT_EQ(kShortenedMarker.size(), 21u);
}

TEST(OpenAiBody, ReasoningModelsGetReserveAndLowEffort) {
    struct Case {
        const char* model;
        bool reasoning;
    };
    const Case cases[] = {
        {"o3", true},     {"o1-preview", true}, {"o4-mini", true}, {"omni-x", false},
        {"o", false},     {"gpt-5-mini", true}, {"gpt-5", true},   {"gpt-5-chat-latest", false},
        {"GPT-5", false}, {"gpt-4o", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(is_reasoning_model(c.model), c.reasoning) << c.model;
        json::Value body = openai_body(c.model, "sys", "user", 600, std::nullopt, false);
        EXPECT_EQ(body["max_completion_tokens"], c.reasoning ? 4'600 : 600) << c.model;
        EXPECT_EQ(body.contains("reasoning_effort"), c.reasoning) << c.model;
        if (c.reasoning) {
            EXPECT_EQ(body["reasoning_effort"], "low");
        }
    }
}

TEST(OpenAiBody, MessagesSchemaAndStreaming) {
    json::Value schema{{"type", "object"}, {"minimum", 1}};
    json::Value plain = openai_body("gpt-4o", "sys", "user", 100, std::nullopt, false);
    EXPECT_EQ(plain, json::Value::parse(R"({"model":"gpt-4o","max_completion_tokens":100,
        "messages":[{"role":"system","content":"sys"},{"role":"user","content":"user"}]})"));
    json::Value streamed = openai_body("gpt-4o", "sys", "user", 100, schema, true);
    EXPECT_EQ(streamed["stream"], true);
    EXPECT_EQ(streamed["stream_options"], json::Value::parse(R"({"include_usage":true})"));
    // The schema goes to an OpenAI-style service unchanged, not strict, named "memory".
    EXPECT_EQ(streamed["response_format"],
              (json::Value{
                  {"type", "json_schema"},
                  {"json_schema", {{"name", "memory"}, {"schema", schema}, {"strict", false}}}}));
}

TEST(AnthropicBody, ModelSwitchesTokensEffortAndThinking) {
    struct Case {
        const char* model;
        uint64_t max_tokens;
        bool effort;
        bool thinking_off;
    };
    const Case cases[] = {
        {"claude-haiku-5-5-20270101", 600, true, true},
        {"claude-sonnet-5-5", 2'648, true, false},
        {"claude-haiku-4-5", 2'648, false, false},
        {"claude-opus", 2'648, false, false},
    };
    for (const Case& c : cases) {
        json::Value body = anthropic_body(c.model, "sys", "user", 600, std::nullopt, false);
        EXPECT_EQ(body["max_tokens"], c.max_tokens) << c.model;
        EXPECT_EQ(body.contains("output_config"), c.effort) << c.model;
        if (c.effort) {
            EXPECT_EQ(body["output_config"], json::Value::parse(R"({"effort":"low"})"));
        }
        EXPECT_EQ(body.contains("thinking"), c.thinking_off) << c.model;
        if (c.thinking_off) {
            EXPECT_EQ(body["thinking"], json::Value::parse(R"({"type":"disabled"})"));
        }
        EXPECT_EQ(body["system"], "sys");
        EXPECT_EQ(body["messages"], json::Value::parse(R"([{"role":"user","content":"user"}])"));
        EXPECT_FALSE(body.contains("stream"));
    }
    json::Value with_schema =
        anthropic_body("claude-opus", "s", "u", 10, json::Value{{"type", "object"}}, true);
    EXPECT_EQ(
        with_schema["output_config"],
        json::Value::parse(
            R"({"format":{"type":"json_schema","schema":{"type":"object","additionalProperties":false}}})"));
    EXPECT_EQ(with_schema["stream"], true);
}

TEST(AnthropicSchema, DropsRefusedKeywordsAndClosesObjects) {
    struct Case {
        const char* schema;
        const char* rewritten;
    };
    const Case cases[] = {
        {R"({"type":"object","properties":{"minimum":{"type":"integer","minimum":0}}})",
         R"({"type":"object","properties":{"minimum":{"type":"integer"}},"additionalProperties":false})"},
        {R"({"type":"array","minItems":1,"maxItems":3,"items":{"type":"string","maxLength":9}})",
         R"({"type":"array","minItems":1,"items":{"type":"string"}})"},
        {R"({"type":"array","minItems":2})", R"({"type":"array"})"},
        {R"({"type":"array","minItems":1.0})", R"({"type":"array"})"},
        {R"({"type":["object","null"],"additionalProperties":true})",
         R"({"type":["object","null"],"additionalProperties":false})"},
        {R"({"$defs":{"multipleOf":{"type":"number","multipleOf":2,"exclusiveMaximum":9}}})",
         R"({"$defs":{"multipleOf":{"type":"number"}}})"},
        {R"({"properties":"not an object","uniqueItems":true})",
         R"({"properties":"not an object","additionalProperties":false})"},
        {R"([{"minLength":1},7,null])", R"([{},7,null])"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(anthropic_schema(json::Value::parse(c.schema)), json::Value::parse(c.rewritten))
            << c.schema;
}

TEST(ManagedBody, BoundsTokensAndCutsBothTexts) {
    struct Case {
        uint32_t limit;
        uint32_t sent;
    };
    for (auto [limit, sent] : {Case{10, 64}, Case{64, 64}, Case{600, 600}, Case{9'000, 4'000}})
        EXPECT_EQ(managed_body("ask", "s", "u", limit, std::nullopt, false)["maxTokens"], sent)
            << limit;

    std::string system = repeat("ä", 25'000);
    std::string user = repeat("x", 60'001);
    json::Value body =
        managed_body("write", system, user, 100, json::Value{{"type", "object"}}, true);
    EXPECT_EQ(body["purpose"], "write");
    EXPECT_EQ(body["system"], repeat("ä", 20'000));  // no marker
    EXPECT_EQ(body["user"], truncate_prompt(user, 60'000));
    EXPECT_EQ(body["schema"], json::Value::parse(R"({"type":"object"})"));  // unchanged
    EXPECT_EQ(body["stream"], true);
    EXPECT_FALSE(managed_body("ask", "s", "u", 1, std::nullopt, false).contains("schema"));
}

TEST(LocalBodies, StreamAndCompleteRequests) {
    EXPECT_EQ(local_stream_body("sys", "user", 512), json::Value::parse(R"({
        "messages":[{"role":"system","content":"sys"},{"role":"user","content":"user"}],
        "temperature":0.2,"max_tokens":512,"stream":true,"stream_options":{"include_usage":true},
        "cache_prompt":true,"chat_template_kwargs":{"enable_thinking":false}})"));
    json::Value complete = local_complete_body("sys", "user", json::Value{{"type", "object"}}, 300);
    EXPECT_EQ(
        complete["response_format"],
        json::Value::parse(
            R"({"type":"json_schema","json_schema":{"name":"memory","schema":{"type":"object"}}})"));
    EXPECT_EQ(complete["temperature"], 0.1);
    EXPECT_FALSE(complete.contains("stream"));
}

}  // namespace
}  // namespace kv::runtime
