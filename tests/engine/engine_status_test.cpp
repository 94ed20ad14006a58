#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/backend_status.h"
#include "engine/engine_state.h"
#include "json/record.h"
#include "runtime/complete.h"

namespace kv::engine {
namespace {

using runtime::ModelTarget;

TEST(EngineStatusJson, EveryKeyInOrderWithNullsForWhatIsAbsent) {
    EngineStatus fresh;
    EXPECT_EQ(json::to_text(fresh),
              R"({"available":false,"model":"","detail":"","busy":false,"processed":0,)"
              R"("lastError":null,"dropped":0,"backend":"","speechPercent":null,)"
              R"("downloadPercent":null,"tokensPerSecond":0.0,"filesIndexed":0,"filesPending":0,)"
              R"("filesDetail":"","backupDetail":"","labelsDetail":"","notionDetail":""})");

    EngineStatus full{true,
                      "Qwen3-4B.gguf",
                      "ready",
                      true,
                      12,
                      "model call failed: x",
                      -3,
                      "bundled",
                      100,
                      7,
                      41.5,
                      9,
                      -2,
                      "up to date",
                      "backup done",
                      "sent 2 labels",
                      "3 pages"};
    EXPECT_EQ(
        json::to_text(full),
        R"({"available":true,"model":"Qwen3-4B.gguf","detail":"ready","busy":true,)"
        R"("processed":12,"lastError":"model call failed: x","dropped":-3,"backend":"bundled",)"
        R"("speechPercent":100,"downloadPercent":7,"tokensPerSecond":41.5,"filesIndexed":9,)"
        R"("filesPending":-2,"filesDetail":"up to date","backupDetail":"backup done",)"
        R"("labelsDetail":"sent 2 labels","notionDetail":"3 pages"})");

    for (double speed : {std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
        EngineStatus status;
        status.tokens_per_second = speed;
        EXPECT_TRUE(nlohmann::json::parse(json::to_text(status))["tokensPerSecond"].is_null())
            << speed;
    }
}

TEST(EngineStatusSetters, EachChangesOnlyItsMembers) {
    testing::EngineState s;
    auto& state = s.state();

    EngineStatus::set_busy(state, "gpt-4.1", "openai", "Quarterly plan - Docs");
    EngineStatus::set_provider_busy(state);
    EngineStatus st = s.status();
    EXPECT_TRUE(st.available);
    EXPECT_FALSE(st.busy);
    EXPECT_EQ(st.detail, "the provider is busy; trying again shortly");

    EngineStatus::set_busy(state, "gpt-4.1", "openai", "Quarterly plan - Docs");
    EXPECT_EQ(s.status().detail, "processing: Quarterly plan - Docs");
    EngineStatus::set_restarting(state);
    st = s.status();
    EXPECT_FALSE(st.available);
    EXPECT_TRUE(st.busy);
    EXPECT_EQ(st.detail, "restarting the model runtime");

    EngineStatus::set_model_busy(state);
    EXPECT_EQ(s.status().detail, "the model was busy; trying again shortly");
    EXPECT_FALSE(s.status().busy);

    EngineStatus::set_unavailable(state, "Local model runtime is not running");
    EngineStatus::set_ready(state, "Qwen3-4B.gguf", "bundled");
    st = s.status();
    EXPECT_TRUE(st.available);
    EXPECT_EQ(st.detail, "ready");
    EXPECT_EQ(st.last_error, "Local model runtime is not running");  // kept until a memory
    EngineStatus::set_last_error(state, "model call failed: timeout");
    EXPECT_EQ(s.status().last_error, "model call failed: timeout");

    EngineStatus::set_labels_detail(state, 7);
    EXPECT_EQ(s.status().labels_detail, "sent 7 labels");
    EngineStatus::set_files_pending(state, 11);
    EXPECT_EQ(s.status().files_pending, 11);
    EXPECT_EQ(s.status().model, "Qwen3-4B.gguf");
    EXPECT_EQ(s.status().backend, "bundled");
}

TEST(EngineStatusSetters, FilesProgressTexts) {
    struct Case {
        int64_t indexed, unvectored, queued;
        int64_t pending;
        const char* detail;
    };
    const Case cases[] = {
        {40, 31, 0, 1, "indexing for search"}, {40, 0, 3, 3, "3 files to read"},
        {40, 0, 0, 0, "up to date"},           {40, 15, 0, 0, "indexing for search"},
        {40, 40, 2, 4, "2 files to read"},
    };
    testing::EngineState s;
    for (const Case& c : cases) {
        EngineStatus::set_files_progress(s.state(), c.indexed, c.unvectored, c.queued);
        EngineStatus st = s.status();
        EXPECT_EQ(st.files_indexed, c.indexed);
        EXPECT_EQ(st.files_pending, c.pending) << c.unvectored << " " << c.queued;
        EXPECT_EQ(st.files_detail, c.detail);
    }
}

TEST(EngineStatusSetters, BackendOfTheEngineChoice) {
    testing::EngineState s;
    auto& state = s.state();
    struct Case {
        EngineChoice choice;
        bool available;
        const char* model;
        const char* backend;
        const char* detail;
    };
    const Case cases[] = {
        {std::nullopt, true, "Qwen3-4B.gguf", "bundled", "idle"},
        {ModelTarget{ModelTarget::OpenAi{"sk-1", "gpt-4.1-mini"}}, true, "gpt-4.1-mini", "openai",
         "ready"},
        {fail("Add your Claude API key in Settings, AI engine."), false, "Qwen3-4B.gguf", "openai",
         "Add your Claude API key in Settings, AI engine."},  // an error leaves the backend
        {ModelTarget{ModelTarget::Anthropic{"k", "claude-sonnet"}}, true, "claude-sonnet",
         "anthropic", "ready"},
        {ModelTarget{ModelTarget::Server{"https://org.example", "t", "write", true}}, true,
         "relay-7b", "organisation key", "ready"},
        {ModelTarget{ModelTarget::Server{"https://org.example", "t", "write", false}}, true,
         "relay-7b", "managed", "ready"},
    };
    runtime::note_served_model("relay-7b");
    for (const Case& c : cases) {
        base::lock(state.engine_status)->busy = true;
        set_backend(state, c.choice, "Qwen3-4B.gguf");
        EngineStatus st = s.status();
        EXPECT_FALSE(st.busy);
        EXPECT_EQ(st.available, c.available) << c.detail;
        EXPECT_EQ(st.model, c.model) << c.detail;
        EXPECT_EQ(st.backend, c.backend) << c.detail;
        EXPECT_EQ(st.detail, c.detail);
    }
}

TEST(TargetModelLabel, TheModelShownForEachTarget) {
    const ModelTarget relay{ModelTarget::Server{"https://relay", "t", "ask", false}};
    EXPECT_EQ(target_model_label(relay, std::nullopt), "managed");
    EXPECT_EQ(target_model_label(relay, "relay-large"), "relay-large");
    EXPECT_EQ(target_model_label(ModelTarget{ModelTarget::Bundled{8080}}, "relay-large"),
              std::nullopt);
    EXPECT_EQ(target_model_label(ModelTarget{ModelTarget::OpenAi{"k", "gpt-4.1"}}, "x"), "gpt-4.1");
}

}  // namespace
}  // namespace kv::engine
