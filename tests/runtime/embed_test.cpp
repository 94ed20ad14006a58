#include "runtime/embed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/server.h"
#include "stand_ins.h"

namespace kv::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Json;

TEST(Embed, UnitVectorsFromTheLocalServer) {
    testing::LlamaFolder folder;
    StartLimits limits;
    limits.poll = 20ms;
    auto server =
        start_server(folder.dir(), folder.model(), folder.log(), kEmbedServerArgs, limits);
    ASSERT_TRUE(server) << server.error();
    auto vectors = embed(server->port, {"search_document: one", "search_document: two"});
    ASSERT_TRUE(vectors) << vectors.error();
    ASSERT_EQ(vectors->size(), 2u);
    for (const auto& v : *vectors) {
        ASSERT_EQ(v.size(), 768u);
        double norm = 0;
        for (float x : v) norm += double(x) * x;
        EXPECT_NEAR(norm, 1.0, 1e-5);
    }
    auto sent = folder.requests_to("/v1/embeddings");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"],
              json::Value::parse(R"({"input":["search_document: one","search_document: two"]})"));
    EXPECT_EQ(sent[0]["authorization"], "Bearer " + *run_key());

    folder.configure({{"embedding_dims", 1024}});
    EXPECT_EQ(embed(server->port, {"x"}).error(), "embedding has 1024 dimensions, expected 768");
}

TEST(Embed, AnswersOfEveryShape) {
    testing::LoopbackServer server;
    std::string answer;
    int status = 200;
    server->Post("/v1/embeddings", [&](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(answer, "application/json");
    });
    auto port = static_cast<uint16_t>(server.port());
    auto vector_json = [](const json::Value& first, float rest) {
        json::Value v = json::Value::array({first});
        for (int i = 1; i < 768; ++i) v.push_back(rest);
        return v;
    };

    answer = json::Value{{"data", {{{"embedding", vector_json(0, 0)}}}}}.dump();
    EXPECT_EQ(embed(port, {"a"}).value(),
              (std::vector<std::vector<float>>{std::vector<float>(768, 0.0f)}));

    answer =
        json::Value{{"data", {{{"embedding", vector_json("3", 2)}}}}}.dump();  // a text becomes 0
    auto scaled = embed(port, {"a"}).value()[0];
    EXPECT_EQ(scaled[0], 0.0f);
    EXPECT_NEAR(scaled[1], 1.0 / std::sqrt(767.0), 1e-6);

    struct Case {
        std::string answer;
        std::string error;
    };
    const Case cases[] = {
        {R"({"data":[{"embedding":"no"}]})", "bad embedding"},
        {R"({"object":"list"})", "embedding response has no data"},
        {R"({"data":[{"embedding":[]}]})", "embedding has 0 dimensions, expected 768"},
    };
    for (const Case& c : cases) {
        answer = c.answer;
        EXPECT_EQ(embed(port, {"a"}).error(), c.error);
    }
    answer = R"({"data":[]})";
    EXPECT_TRUE(embed(port, {"a", "b"}).value().empty());
    status = 500;
    EXPECT_EQ(
        embed(port, {"a"}).error(),
        fmt::format("embedding call failed: http://127.0.0.1:{}/v1/embeddings: status code 500",
                    port));
    EXPECT_TRUE(embed(static_cast<uint16_t>(testing::closed_port()), {"a"})
                    .error()
                    .starts_with("embedding call failed: "));
}

TEST(CloudModels, ChatModelsOnlyNewestFirst) {
    struct Case {
        const char* id;
        bool chat;
    };
    const Case cases[] = {
        {"gpt-4o", true},
        {"chatgpt-4o-latest", true},
        {"o3", true},
        {"gpt-5", true},
        {"gpt-4o-audio-preview", false},
        {"gpt-4o-realtime-preview", false},
        {"text-embedding-3-small", false},
        {"gpt-3.5-turbo-instruct", false},
        {"omni-moderation-latest", false},
        {"davinci-002", false},
        {"dall-e-3", false},
        {"gpt-image-1", false},
        {"gpt-5-codex", false},
        {"GPT-4o", false},
        {"", false},
    };
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        EXPECT_EQ(is_chat_model(c.id), c.chat) << c.id;
        ids.emplace_back(c.id);
    }
    EXPECT_EQ(filter_chat_models(ids),
              (std::vector<std::string>{"o3", "gpt-5", "gpt-4o", "chatgpt-4o-latest"}));
}

TEST(CloudModels, ListsFromEachProvider) {
    testing::LoopbackServer server;
    httplib::Headers seen;
    std::string seen_query;
    int status = 200;
    auto handler = [&](const httplib::Request& request, httplib::Response& response) {
        seen = request.headers;
        seen_query = request.has_param("limit") ? request.get_param_value("limit") : "";
        response.status = status;
        response.set_content(
            R"({"data":[{"id":"gpt-4o"},{"object":"model"},{"id":"whisper-1"},{"id":"o4-mini"},
                                         {"id":"claude-haiku-5-5"}]})",
            "application/json");
    };
    server->Get("/v1/models", handler);
    const std::string base = server.base() + "/v1";
    EXPECT_EQ(list_models("openai", "sk-1", base).value(),
              (std::vector<std::string>{"o4-mini", "gpt-4o"}));
    EXPECT_EQ(seen.find("Authorization")->second, "Bearer sk-1");
    EXPECT_EQ(list_models("anthropic", "ak-1", base).value(),
              (std::vector<std::string>{"gpt-4o", "whisper-1", "o4-mini", "claude-haiku-5-5"}));
    EXPECT_EQ(seen_query, "100");
    EXPECT_EQ(seen.find("x-api-key")->second, "ak-1");
    EXPECT_EQ(list_models("OpenAI", "k", base).error(), "Unknown provider OpenAI");
    status = 401;
    EXPECT_EQ(list_models("anthropic", "bad", base).error(),
              "The API key was refused. Check it in Settings, AI engine.");
}

}  // namespace
}  // namespace kv::runtime
