// The engine test: its sentences for each engine, with the cloud and relay services stood in
// for by HTTP servers on 127.0.0.1.
#include "engine/engine_check.h"

#include <gtest/gtest.h>

#include "engine/cloud_keys.h"
#include "engine/engine_choice.h"
#include "engine/engine_state.h"
#include "runtime/complete.h"
#include "runtime/stand_ins.h"
#include "sync/membership.h"

namespace kv::engine {
namespace {

using runtime::ModelTarget;
using testing::LoopbackServer;
using Json = nlohmann::json;

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        forget_all();
        for (const char* path : {"/v1/chat/completions", "/v1/messages", "/api/desktop/ai"}) {
            server_->Post(path,
                          [this](const httplib::Request& request, httplib::Response& response) {
                              requests_.push_back(Json::parse(request.body));
                              response.status = status_;
                              response.set_content(answer_, "application/json");
                          });
        }
    }
    void TearDown() override { forget_all(); }
    static void forget_all() { testing::forget_engine_choice(); }
    void settings(std::string engine, std::string write_model = "", std::string ask_model = "") {
        auto s = base::lock(state().settings);
        s->engine = std::move(engine);
        s->cloudWriteModel = std::move(write_model);
        s->cloudAskModel = std::move(ask_model);
    }
    void key(const char* entry, const char* value) {
        forget_cloud_keys();
        ASSERT_TRUE(vault::set(s_.keyring, entry, value));
    }
    // The stand-in service answers every model path with `body` (status 200 unless given).
    void serve(std::string body, int status = 200) {
        answer_ = std::move(body);
        status_ = status;
    }
    // The engine choice's target for writing, sent to the stand-in instead of the service.
    ModelTarget chosen_target() {
        auto choice = resolve_engine(state(), s_.keyring, Purpose::Write);
        EXPECT_TRUE(choice && *choice) << (choice ? "bundled" : choice.error());
        ModelTarget target = choice && *choice ? **choice : ModelTarget{};
        std::visit(runtime::Overloaded{
                       [&](ModelTarget::OpenAi& t) { t.api_base = server_.base() + "/v1"; },
                       [&](ModelTarget::Anthropic& t) { t.api_base = server_.base() + "/v1"; },
                       [](auto&) {}},
                   target.kind);
        return target;
    }
    state::AppState& state() { return s_.state(); }

    testing::EngineState s_;
    LoopbackServer server_;
    std::vector<Json> requests_;
    std::string answer_;
    int status_ = 200;
};

// The sentence, or "error: " and the error text.
std::string said(const Result<std::string>& result) {
    return result ? *result : "error: " + result.error();
}

std::string openai_answer(std::string_view content) {
    return Json{{"choices", Json::array({{{"message", {{"content", content}}}}})}}.dump();
}

TEST_F(EngineTest, WithoutACloudOrRelayEngineTheSentenceSaysWhy) {
    settings("quobel");
    EXPECT_EQ(said(test_cloud_engine(state(), s_.keyring)), "error: " + std::string(kChooseOwnKey));
    store::OrgSeat seat;
    seat.serverUrl = "https://org.example.com";
    sync::membership::remember(seat);
    EXPECT_EQ(said(test_cloud_engine(state(), s_.keyring)),
              "error: Your organisation runs Quobel on each computer.");
}

TEST_F(EngineTest, TheEngineChoicesErrorIsPassedOn) {
    settings("openai", "gpt-w");
    EXPECT_EQ(said(test_cloud_engine(state(), s_.keyring)),
              "error: Add your OpenAI API key in Settings, AI engine.");
    key("com.kovalune.desktop.byok-openai", "sk-1");
    settings("openai", " ");
    EXPECT_EQ(said(test_cloud_engine(state(), s_.keyring)),
              "error: Choose a model in Settings, AI engine.");
}

TEST_F(EngineTest, OpenAiStyleWorksWithTheWritingModel) {
    key("com.kovalune.desktop.byok-openai", "sk-1");
    serve(openai_answer("{\"ok\": false}"));
    settings("openai", "gpt-w", "gpt-a");
    EXPECT_EQ(said(test_engine_target(chosen_target())), "Works: gpt-w");
    // No writing model: the ask model serves.
    settings("openai", "", "gpt-a");
    EXPECT_EQ(said(test_engine_target(chosen_target())), "Works: gpt-a");
    ASSERT_EQ(requests_.size(), 2u);
    const Json& body = requests_[0];
    EXPECT_EQ(body["messages"][0]["content"], "Reply with JSON only.");
    EXPECT_EQ(body["messages"][1]["content"], "Return {\"ok\": true}.");
    EXPECT_EQ(body["max_completion_tokens"], 40);
    EXPECT_EQ(body["response_format"]["json_schema"]["schema"],
              Json::parse(
                  R"({"type":"object","properties":{"ok":{"type":"boolean"}},"required":["ok"]})"));
}

TEST_F(EngineTest, AnthropicStyleAnswerCutShortIsRepairedFirst) {
    key("com.kovalune.desktop.byok-anthropic", "sk-ant");
    serve(R"({"content":[{"type":"text","text":"{\"ok\": tr"}],"stop_reason":"end_turn"})");
    settings("anthropic", "claude-w");
    // "{"ok": tr" repairs to "{"ok": tr}", which does not read.
    EXPECT_EQ(said(test_engine_target(chosen_target())),
              "error: The model answered, but not in the expected shape.");
    serve(R"({"content":[{"type":"text","text":"{\"ok\": true"}],"stop_reason":"end_turn"})");
    EXPECT_EQ(said(test_engine_target(chosen_target())), "Works: claude-w");
}

TEST_F(EngineTest, RelayTargetsWorkAsManagedAi) {
    serve(R"({"text":"{\"ok\":true}","model":"relay-model"})");
    set_managed_route(server_.base(), "managed-token");
    settings("managed");
    EXPECT_EQ(said(test_cloud_engine(state(), s_.keyring)), "Works: managed AI");
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0]["purpose"], "write");
}

TEST_F(EngineTest, FailuresAndOtherShapes) {
    set_managed_route(server_.base(), "managed-token");
    settings("managed");
    serve(R"({"text":"Sure, here you go: ok"})");
    EXPECT_EQ(said(test_cloud_engine(state(), s_.keyring)),
              "error: The model answered, but not in the expected shape.");
    serve(R"({"text":"[1, 2]"})");
    EXPECT_EQ(said(test_cloud_engine(state(), s_.keyring)), "Works: managed AI");
    serve(R"({"error":"no"})", 503);
    auto failed = test_cloud_engine(state(), s_.keyring);
    ASSERT_FALSE(failed);
    auto direct = runtime::complete(**resolve_engine(state(), s_.keyring, Purpose::Write), "s", "u",
                                    Json::object(), 40);
    ASSERT_FALSE(direct);
    EXPECT_EQ(failed.error(), direct.error());
}

}  // namespace
}  // namespace kv::engine
