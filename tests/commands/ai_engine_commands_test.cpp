// The engine panel's commands through the dispatcher. The cloud providers are a stand-in
// OpenAI- and Anthropic-style server on 127.0.0.1, put in their place by the one seam for
// their addresses; the keys live in an in-memory keyring, or (suite KeyringCloudKeys) in the
// real Secret Service of the test's own D-Bus session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "bridge/command_caller.h"
#include "engine/engine_state.h"
#include "engine/model_catalogue.h"
#include "runtime/provider_bases.h"
#include "runtime/request_log.h"
#include "runtime/stand_ins.h"
#include "vault/child_process.h"

namespace kv::commands {
namespace {

using nlohmann::json;
using testing::CommandCaller;

// The two providers on one stand-in: chat answers and model lists, each with its own status
// and body, and every request it received.
class CloudStandIn {
  public:
    CloudStandIn() : bases_(server_.base() + "/v1", server_.base() + "/v1") {
        auto reply = [this](const std::string& what) {
            return [this, what](const httplib::Request& request, httplib::Response& response) {
                auto held = base::lock(seen_);
                std::string query =
                    request.has_param("limit") ? "?limit=" + request.get_param_value("limit") : "";
                held->requests.push_back(request.method + " " + request.path + query + " " +
                                         request.get_header_value(request.has_header("x-api-key")
                                                                      ? "x-api-key"
                                                                      : "Authorization"));
                const auto& [status, body] = held->answers[what];
                response.status = status;
                response.set_content(body, "application/json");
            };
        };
        server_->Get("/v1/models", reply("models"));
        server_->Post("/v1/chat/completions", reply("chat"));
        server_->Post("/v1/messages", reply("chat"));
        answer("models", 200, R"({"data":[]})");
        answer("chat", 200, R"({"choices":[{"message":{"content":"{\"ok\": true}"}}]})");
    }
    void answer(const std::string& what, int status, std::string body) {
        base::lock(seen_)->answers[what] = {status, std::move(body)};
    }
    std::vector<std::string> requests() { return base::lock(seen_)->requests; }

  private:
    struct Seen {
        std::map<std::string, std::pair<int, std::string>> answers;
        std::vector<std::string> requests;
    };
    testing::LoopbackServer server_;
    runtime::ScopedProviderBases bases_;
    base::Guarded<Seen> seen_;
};

constexpr std::string_view kModels =
    R"({"data":[{"id":"gpt-4o"},{"id":"o1"},{"id":"gpt-4o-audio-preview"},{"id":"text-embedding-3-small"},)"
    R"({"id":"gpt-3.5-turbo-instruct"},{"id":"whisper-1"},{"id":"dall-e-3"},{"object":"model"}]})";

class AiEngineCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::forget_engine_choice();
        state = &program.manage_state();
        runtime::open_request_log(program.data_dir() /
                                  "ai-requests.json");  // counted calls go here
    }
    void TearDown() override { testing::forget_engine_choice(); }
    void engine(std::string name, std::string write_model = "") {
        auto s = base::lock(state->settings);
        s->engine = std::move(name);
        s->cloudWriteModel = std::move(write_model);
    }

    CommandCaller program;
    state::AppState* state = nullptr;
    CloudStandIn cloud;
};

TEST_F(AiEngineCommands, TheTestResolvesAsTextWhateverHappens) {
    EXPECT_EQ(program.call("test_cloud_engine"),
              R"(ok: "Choose your own OpenAI or Claude key first.")");
    engine("openai", "gpt-4o");
    EXPECT_EQ(program.call("test_cloud_engine"),
              R"(ok: "Add your OpenAI API key in Settings, AI engine.")");
    EXPECT_EQ(program.call("set_cloud_key", {{"provider", "openai"}, {"key", " sk-good "}}),
              "ok: null");
    EXPECT_EQ(program.call("test_cloud_engine"), R"(ok: "Works: gpt-4o")");
    EXPECT_EQ(cloud.requests(),
              (std::vector<std::string>{"POST /v1/chat/completions Bearer sk-good"}));

    cloud.answer("chat", 401, R"({"error":{"message":"Incorrect API key provided"}})");
    EXPECT_EQ(program.call("test_cloud_engine"),
              R"(ok: "The API key was refused. Check it in Settings, AI engine.")");
    cloud.answer("chat", 200, R"({"choices":[{"message":{"content":"Sure! ok"}}]})");
    EXPECT_EQ(program.call("test_cloud_engine"),
              R"(ok: "The model answered, but not in the expected shape.")");
}

TEST_F(AiEngineCommands, TheModelListKeepsChatModelsAndNeedsAKey) {
    EXPECT_EQ(program.call("list_cloud_models", {{"provider", "openai"}}),
              "error: Save your API key first");
    EXPECT_EQ(program.call("list_cloud_models", {{"provider", "mistral"}}),
              "error: Save your API key first");
    EXPECT_TRUE(cloud.requests().empty());

    ASSERT_EQ(program.call("set_cloud_key", {{"provider", "openai"}, {"key", "sk-1"}}), "ok: null");
    cloud.answer("models", 200, std::string(kModels));
    EXPECT_EQ(program.call("list_cloud_models", {{"provider", "openai"}}),
              R"(ok: ["o1","gpt-4o"])");
    EXPECT_EQ(cloud.requests(), (std::vector<std::string>{"GET /v1/models Bearer sk-1"}));

    ASSERT_EQ(program.call("set_cloud_key", {{"provider", "anthropic"}, {"key", "sk-ant"}}),
              "ok: null");
    cloud.answer("models", 200, R"({"data":[{"id":"claude-sonnet-4"},{"id":"claude-haiku"}]})");
    EXPECT_EQ(program.call("list_cloud_models", {{"provider", "anthropic"}}),
              R"(ok: ["claude-sonnet-4","claude-haiku"])");
    EXPECT_EQ(cloud.requests().back(), "GET /v1/models?limit=100 sk-ant");

    // The provider's refusals come back as its sentences.
    for (auto [status, body] :
         {std::pair{401, std::string(R"({"error":{"message":"bad key"}})")},
          std::pair{500, std::string("oops")}, std::pair{200, std::string("not json")}}) {
        cloud.answer("models", status, body);
        std::string answer = program.call("list_cloud_models", {{"provider", "openai"}});
        EXPECT_TRUE(answer.starts_with("error: ") && answer.size() > 7) << answer;
        EXPECT_EQ(answer.find("sk-1"), std::string::npos) << "the key stays out of the sentence";
    }
}

TEST_F(AiEngineCommands, KeysAreKeptTrimmedAndOnlyForTheTwoProviders) {
    auto& keyring = program.memory_keyring();
    state->engine_wake->store(false);
    EXPECT_EQ(program.call("set_cloud_key", {{"provider", "OpenAI"}, {"key", "sk-1"}}),
              "error: Unknown provider");
    EXPECT_FALSE(state->engine_wake->load());
    EXPECT_EQ(program.call("has_cloud_key", {{"provider", "openai"}}), "ok: false");
    EXPECT_EQ(program.call("set_cloud_key", {{"provider", "openai"}, {"key", "  sk-1  "}}),
              "ok: null");
    EXPECT_TRUE(state->engine_wake->exchange(false));
    EXPECT_EQ(keyring.entries().at("com.kovalune.desktop.byok-openai"), "sk-1");
    EXPECT_EQ(program.call("has_cloud_key", {{"provider", "openai"}}), "ok: true");
    EXPECT_EQ(program.call("has_cloud_key", {{"provider", "OPENAI"}}), "ok: false");

    // A keyring that will not delete: the key is still there, and the call says so.
    keyring.fail_removes("locked");
    EXPECT_EQ(program.call("set_cloud_key", {{"provider", "openai"}, {"key", "  "}}),
              "error: keyring: could not delete com.kovalune.desktop.byok-openai (status locked)");
    EXPECT_FALSE(state->engine_wake->load());
    EXPECT_EQ(program.call("has_cloud_key", {{"provider", "openai"}}), "ok: true");
    keyring.fail_removes(std::nullopt);
    EXPECT_EQ(program.call("set_cloud_key", {{"provider", "openai"}, {"key", ""}}), "ok: null");
    EXPECT_EQ(program.call("has_cloud_key", {{"provider", "openai"}}), "ok: false");
    EXPECT_EQ(keyring.entries().count("com.kovalune.desktop.byok-openai"), 0u);
}

TEST_F(AiEngineCommands, QuobelsFilesAndTheManagedEngine) {
    const auto models = program.data_dir() / "models";
    EXPECT_EQ(program.call("quobel_files_size"), "ok: 0");
    std::filesystem::create_directories(models);
    std::ofstream(models / engine::kSmallChatModel) << "12345";
    std::ofstream(models / (std::string(engine::kSmallChatModel) + ".part")) << "12";
    std::ofstream(models / engine::kEmbeddingModel) << "not counted";
    EXPECT_EQ(program.call("quobel_files_size"), "ok: 7");
    EXPECT_EQ(program.call("remove_quobel_files"),
              "error: Quobel is the AI engine on this computer, so its files are in use. Choose "
              "another engine first.");
    EXPECT_EQ(program.call("quobel_files_size"), "ok: 7");
    engine("openai");  // no key: the choice ends in an error, which is not Quobel
    EXPECT_EQ(program.call("remove_quobel_files"), "ok: 7");
    EXPECT_EQ(program.call("quobel_files_size"), "ok: 0");
    EXPECT_TRUE(std::filesystem::exists(models / engine::kEmbeddingModel));

    EXPECT_EQ(
        program.call("ai_engine_status"),
        R"(ok: {"enabled":false,"reason":"Not checked with Kovalune yet.","engine":"quobel","checkedAt":0,)"
        R"("lastError":null,"fallback":true,"aiMode":null,"requests":[]})");
    runtime::count_request("OpenAI");
    std::string status = program.call("ai_engine_status");
    EXPECT_NE(status.find(R"("requests":[{"day":")" + runtime::local_day(base::now_ms()) +
                          R"(","destination":"OpenAI","count":1}]})"),
              std::string::npos)
        << status;
}

// The keys in the desktop's own keyring (tests/run_with_keyring.sh).
TEST(KeyringCloudKeys, AKeyIsStoredTrimmedInTheSecretServiceAndABlankOneRemovesIt) {
    testing::forget_engine_choice();
    CommandCaller program(2, &platform::system_keyring());
    program.manage_state();
    CloudStandIn cloud;
    auto lookup = [] {
        return testing::run_child(
            {"secret-tool", "lookup", "target", "com.kovalune.desktop.byok-openai"});
    };
    EXPECT_EQ(program.call("set_cloud_key", {{"provider", "OpenAI"}, {"key", "sk-1"}}),
              "error: Unknown provider");
    EXPECT_EQ(lookup().exit_status, 1);
    EXPECT_EQ(program.call("set_cloud_key", {{"provider", "openai"}, {"key", "  sk-1  "}}),
              "ok: null");
    auto stored = lookup();
    EXPECT_EQ(stored.exit_status, 0);
    EXPECT_EQ(stored.output, "sk-1");
    // Asked again after a restart of the process's cache, the keyring answers.
    engine::forget_cloud_keys();
    EXPECT_EQ(program.call("has_cloud_key", {{"provider", "openai"}}), "ok: true");

    EXPECT_EQ(program.call("set_cloud_key", {{"provider", "openai"}, {"key", " \t"}}), "ok: null");
    EXPECT_EQ(lookup().exit_status, 1);
    EXPECT_EQ(program.call("has_cloud_key", {{"provider", "openai"}}), "ok: false");
    EXPECT_EQ(program.call("list_cloud_models", {{"provider", "openai"}}),
              "error: Save your API key first");
    EXPECT_TRUE(cloud.requests().empty());
    testing::forget_engine_choice();
}

}  // namespace
}  // namespace kv::commands
