// The extraction request: its prompt, the user message built from an activity, the answer's
// token limit, the user note that ends the prompt, and the Ollama-style local request against
// a stand-in server on 127.0.0.1.
#include "engine/extraction_request.h"

#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"
#include "engine/extraction_schema.h"
#include "engine/user_note.h"
#include "runtime/stand_ins.h"
#include "support/scoped_env.h"

namespace kv::engine {
namespace {

using testing::LoopbackServer;
using testing::ScopedEnv;
using Json = nlohmann::json;

// No display name, no about-me text, no login name: the prompt is the instruction text alone.
class PromptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("USERNAME", std::nullopt).set("USER", std::nullopt);
        set_display_name("");
        set_about_me("");
    }
    void TearDown() override {
        set_display_name("");
        set_about_me("");
    }
    ScopedEnv env_;
};

TEST_F(PromptTest, InstructionTextAloneHasItsExactLength) {
    const std::string prompt = extraction_system_prompt();
    EXPECT_EQ(base::char_count(prompt), kExtractionInstructionChars);
    EXPECT_EQ(extraction_prompt_chars(), 3'012u);
    EXPECT_TRUE(
        prompt.starts_with("You are a memory assistant running on the user's own computer. "
                           "You are given text"));
    EXPECT_TRUE(
        prompt.ends_with("Never invent anything. confidence is 0-1 for how sure you are "
                         "about keep."));
    EXPECT_EQ(prompt.find('\n'), std::string::npos);
    EXPECT_NE(prompt.find("\"I will\u2026\" themselves."), std::string::npos);
    EXPECT_NE(prompt.find("value \"\u20B935 lakh\""), std::string::npos);
}

TEST_F(PromptTest, UserNoteFollowsTheInstructionsDirectly) {
    const std::string instructions = extraction_system_prompt();
    set_display_name("  Asha Rao \t");
    set_about_me("I run procurement.\nMostly tenders.");
    const std::string prompt = extraction_system_prompt();
    EXPECT_EQ(prompt.substr(instructions.size()),
              " The user is Asha Rao; \"I\", \"me\" and \"Me:\" lines are Asha Rao, and nobody "
              "else is. What the user asked you to know about them (background for understanding "
              "and wording only, never a source of facts, tasks or quotes): \"I run procurement. "
              "Mostly tenders.\"");
    EXPECT_EQ(extraction_prompt_chars(), base::char_count(prompt));
}

TEST_F(PromptTest, BlankDisplayNameFallsBackToTheLoginName) {
    ScopedEnv user("USERNAME", " asha ");
    set_display_name("   ");
    EXPECT_EQ(cached_display_name(), std::nullopt);
    EXPECT_EQ(about_user_prompt(),
              " The user is asha; \"I\", \"me\" and \"Me:\" lines are asha, and nobody else is.");
    ScopedEnv other("USERNAME", std::nullopt);
    ScopedEnv login("USER", "rao");
    EXPECT_EQ(user_name(), "rao");
}

TEST_F(PromptTest, AboutMeIsKeptToItsFirstThousandCharacters) {
    set_about_me("  " + std::string(1'500, 'x') + "  ");
    EXPECT_EQ(cached_about_me(), std::string(1'000, 'x'));
    set_about_me(" \n ");
    EXPECT_EQ(cached_about_me(), std::nullopt);
    EXPECT_EQ(about_user_prompt(), "");
}

TEST(ExtractionTokenLimit, SwitchesAtEighteenHundredCharacters) {
    EXPECT_EQ(extraction_token_limit(std::string(1'799, 'a')), 600u);
    EXPECT_EQ(extraction_token_limit(std::string(1'800, 'a')), 1'200u);
    // Characters, not bytes: 1,000 three-byte characters are 3,000 bytes.
    std::string wide;
    for (int i = 0; i < 1'000; ++i) wide += "\u20B9";
    EXPECT_EQ(wide.size(), 3'000u);
    EXPECT_EQ(extraction_token_limit(wide), 600u);
}

store::ActivityForMemory activity_lasting(int64_t ms, std::optional<std::string> url) {
    store::ActivityForMemory activity;
    activity.id = 7;
    activity.app_name = "Firefox";
    activity.window_title = "Tender portal";
    activity.url = std::move(url);
    activity.started_at = 1'700'000'000'000;
    activity.ended_at = activity.started_at + ms;
    return activity;
}

TEST(ActivityBlock, SevenLinesWithTheTimeSpentRoundedHalfToEven) {
    EXPECT_EQ(activity_block(activity_lasting(90'000, "https://x.example/t"), "line one\nline two"),
              "App: Firefox\nWindow: Tender portal\nURL: https://x.example/t\nTime spent: 2 min\n"
              "\nTEXT:\nline one\nline two");
    const struct {
        int64_t ms;
        const char* line;
    } cases[] = {
        {90'000, "Time spent: 2 min"},  {150'000, "Time spent: 2 min"},
        {29'000, "Time spent: 0 min"},  {-60'000, "Time spent: 0 min"},
        {210'000, "Time spent: 4 min"}, {3'600'000, "Time spent: 60 min"},
    };
    for (const auto& c : cases) {
        const std::string block = activity_block(activity_lasting(c.ms, std::nullopt), "");
        EXPECT_NE(block.find(std::string("\n") + c.line + "\n"), std::string::npos) << c.ms;
    }
    // No address: the third line is "URL: " alone, and there are still seven lines.
    const std::string bare = activity_block(activity_lasting(0, std::nullopt), "");
    EXPECT_EQ(bare, "App: Firefox\nWindow: Tender portal\nURL: \nTime spent: 0 min\n\nTEXT:\n");
    EXPECT_EQ(std::ranges::count(bare, '\n'), 6);
}

TEST(ExtractionSchema, IsTheSameTextOnEveryCall) {
    const std::string first = extraction_schema().dump();
    EXPECT_EQ(extraction_schema().dump(), first);
    EXPECT_TRUE(first.starts_with(
        "{\"properties\":{\"confidence\":{\"type\":\"number\"},\"dates\":{\"items\":{\"maxLength\":"
        "40,\"type\":\"string\"},\"maxItems\":10,\"type\":\"array\"},"));
    EXPECT_TRUE(first.ends_with(
        "\"required\":[\"keep\",\"kind\",\"title\",\"summary\",\"people\",\"organizations\","
        "\"dates\",\"numbers\",\"projects\",\"tasks\",\"decisions\",\"facts\",\"confidence\"],"
        "\"type\":\"object\"}"));
    const Json schema = extraction_schema();
    EXPECT_EQ(schema["properties"]["kind"]["enum"],
              Json::parse(R"(["email","chat","document","article","form","search","social",
                              "table","code","other"])"));
    EXPECT_EQ(
        schema["properties"]["tasks"].dump(),
        R"({"items":{"properties":{"due":{"maxLength":40,"type":"string"},"owner":{"maxLength":80,"type":"string"},"text":{"maxLength":140,"type":"string"}},"required":["text","owner","due"],"type":"object"},"maxItems":8,"type":"array"})");
    EXPECT_EQ(
        schema["properties"]["facts"].dump(),
        R"({"items":{"properties":{"attribute":{"maxLength":40,"type":"string"},"owner":{"enum":["mine","theirs","unknown"],"type":"string"},"stance":{"enum":["stated","proposed","agreed","asked"],"type":"string"},"subject":{"maxLength":80,"type":"string"},"value":{"maxLength":80,"type":"string"}},"required":["subject","attribute","value","owner","stance"],"type":"object"},"maxItems":6,"type":"array"})");
    for (const char* member : {"people", "organizations", "numbers", "projects", "decisions"})
        EXPECT_TRUE(schema["properties"][member].contains("maxItems")) << member;
    EXPECT_EQ(first.find("additionalProperties"), std::string::npos);
}

// The Ollama-style path: a stand-in on a free loopback port answers /api/chat.
class LocalExtraction : public PromptTest {
  protected:
    void answer(int status, std::string body) {
        (*server_).Post("/api/chat", [this, status, body](const httplib::Request& request,
                                                          httplib::Response& response) {
            bodies_.push_back(request.body);
            response.status = status;
            response.set_content(body, "application/json");
        });
    }
    Result<runtime::Completion> call(std::string_view model = "llama3.2") {
        return extract_memory(std::nullopt, model, "App: X", uint16_t(server_.port()));
    }
    LoopbackServer server_;
    std::vector<std::string> bodies_;
};

TEST_F(LocalExtraction, SendsTheOllamaBodyAndReadsMessageContent) {
    answer(200, R"({"message":{"role":"assistant","content":"{\"keep\":true}"}})");
    auto result = call("qwen3:4b");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, "{\"keep\":true}");
    EXPECT_EQ(result->tokens_per_second, 0);
    ASSERT_EQ(bodies_.size(), 1u);
    const std::string schema = extraction_schema().dump();
    EXPECT_EQ(bodies_[0],
              "{\"format\":" + schema + ",\"keep_alive\":\"10m\",\"messages\":[{\"content\":" +
                  Json(extraction_system_prompt()).dump() +
                  ",\"role\":\"system\"},{\"content\":\"App: X\",\"role\":\"user\"}],\"model\":"
                  "\"qwen3:4b\",\"options\":{\"num_ctx\":4096,\"temperature\":0.1},\"stream\":"
                  "false,\"think\":false}");
}

TEST_F(LocalExtraction, RepliesAndTheirResults) {
    const struct {
        int status;
        const char* body;
        const char* expected;  // the answer text, or the error's beginning after "!"
    } cases[] = {
        {200, R"({"message":{"content":""}})", ""},
        {200, R"({"done":true})", "!empty model response"},
        {200, R"({"message":{"content":null}})", "!empty model response"},
        {200, R"({"message":{"content":5}})", "!empty model response"},
        {200, R"({"message":"text"})", "!empty model response"},
        {500, R"({"error":"model not found"})", "!model call failed: "},
        {200, "not json", "![json.exception.parse_error"},
    };
    for (const auto& c : cases) {
        LoopbackServer server;
        (*server).Post("/api/chat", [&](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            response.set_content(c.body, "application/json");
        });
        auto result = extract_memory(std::nullopt, "m", "u", uint16_t(server.port()));
        const std::string_view expected = c.expected;
        if (expected.starts_with('!')) {
            ASSERT_FALSE(result) << c.body;
            EXPECT_TRUE(result.error().starts_with(expected.substr(1))) << result.error();
        } else {
            ASSERT_TRUE(result) << c.body << ": " << result.error();
            EXPECT_EQ(result->text, expected);
        }
    }
}

TEST(LocalExtractionFailure, NoServerIsAModelCallFailure) {
    auto result = extract_memory(std::nullopt, "m", "u", uint16_t(testing::closed_port()));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("model call failed: ")) << result.error();
}

}  // namespace
}  // namespace kv::engine
