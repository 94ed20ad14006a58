// The memory engine with the real llama-server as its bundled runtime, the tiny random-weight
// models standing in the catalogue's files: the servers start from the program's own folder
// search and arguments, the extraction request with its answer schema comes back as JSON the
// reader takes, the loop ends a leftover server at its start, and the program's exit stops
// the servers the loop started.
#include <gtest/gtest.h>
#include <signal.h>

#include "base/clock.h"
#include "engine/bundled_runtime.h"
#include "engine/engine_state.h"
#include "engine/extraction_reader.h"
#include "engine/extraction_request.h"
#include "engine/memory_engine.h"
#include "engine/model_catalogue.h"
#include "engine/tender_sample.h"
#include "engine/user_note.h"
#include "platform/memory.h"
#include "runtime/real_llama.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RealLlamaEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        auto models = folder_.ready();
        ASSERT_TRUE(models) << models.error();
        testing::forget_engine_choice();
        set_display_name("Asha Rao");
        set_about_me("");
        // The server folder is the resource folder's "llama", found as the program finds it.
        state().resource_dir = folder_.temp().path();
        base::lock(state().settings)->model = std::string(kSmallChatModel);
        setup_.start.poll = 20ms;
        setup_.start.ready = 120s;
        fs::create_directories(models_dir(state()));
        fs::create_symlink(models->chat, models_dir(state()) / std::string(kSmallChatModel));
        fs::create_symlink(models->embed, models_dir(state()) / std::string(kEmbeddingModel));
    }
    void TearDown() override {
        runtime::stop_servers();
        testing::forget_engine_choice();
        set_display_name("");
    }

    state::AppState& state() { return engine_state_.state(); }
    // A pending activity of three minutes that ended `ended_ago` ms ago, with the tender screen.
    int64_t activity(int64_t ended_ago) {
        auto store = base::lock(state().store);
        const int64_t end = base::now_ms() - ended_ago;
        auto id = store->insert_activity("Slack", std::nullopt, "Procurement | Slack", std::nullopt,
                                         end - 180'000, "work");
        EXPECT_TRUE(id) << id.error();
        EXPECT_TRUE(store->extend_activity(*id, end));
        EXPECT_TRUE(store->add_written_snapshot(*id, testing::kTenderScreen, end - 180'000));
        return *id;
    }
    std::string text(const std::string& sql) {
        auto value = base::lock(state().store)->db().query_text(sql);
        return value && *value ? **value : "<none>";
    }
    [[nodiscard]] size_t servers_running() const {
        return platform::processes_with_exe(folder_.program()).size();
    }

    testing::RealLlamaFolder folder_;
    testing::EngineState engine_state_;
    RuntimeSetup setup_ = builtin_runtime_setup();
    ScopedRuntimeSetup scoped_{setup_};
    platform::FixedMemory memory_{8ULL << 30};
    platform::ScopedMemorySource memory_source_{memory_};
};

TEST_F(RealLlamaEngine, TheExtractionAnswerFollowsTheSchemaAndIsRead) {
    auto target = model_target(state(), engine_state_.keyring, kSmallChatModel, Purpose::Write);
    ASSERT_TRUE(target) << target.error() << "\n"
                        << testing::read_text_file(state().db_path.parent_path() / "llama.log");
    ASSERT_TRUE(target->is_bundled());

    const int64_t id = activity(130'000);
    store::ActivityForMemory picked;
    std::string screen;
    {
        auto store = base::lock(state().store);
        auto next = store->next_activity_for_memory(base::now_ms() - 120'000);
        ASSERT_TRUE(next && *next);
        picked = **next;
        screen = store->snapshot_texts(id, kActivityTextBudget).value();
    }
    const std::string message = activity_block(picked, screen);
    auto answer = extract_memory(*target, kSmallChatModel, message);
    ASSERT_TRUE(answer) << answer.error() << "\n"
                        << testing::read_text_file(state().db_path.parent_path() / "llama.log");
    EXPECT_GT(answer->tokens_per_second, 0.0);
    // The tiny model writes the shortest answer that the schema allows (make_tiny_model.py):
    // the server turned the program's schema into its grammar, and the reader takes the answer.
    EXPECT_TRUE(answer->text.starts_with("{")) << answer->text;
    auto memory = parse_extraction(answer->text, picked, screen, kSmallChatModel);
    ASSERT_TRUE(memory) << memory.error() << "\n" << answer->text;
    EXPECT_EQ(memory->model, kSmallChatModel);
}

TEST_F(RealLlamaEngine, TheLoopEndsALeftoverAndRemembersThroughTheServersThatTheExitStops) {
    // A chat server of this folder that an earlier run left running.
    auto leftover =
        runtime::start_server(folder_.dir(), models_dir(state()) / std::string(kSmallChatModel),
                              folder_.log(), runtime::kChatServerArgs, setup_.start);
    ASSERT_TRUE(leftover) << leftover.error();
    const int64_t id = activity(130'000);

    auto shared = std::make_shared<const EngineShared>(
        EngineShared{state(), engine_state_.keyring, [](std::string_view) {}, {}});
    EngineSources sources;
    sources.on_battery = [] { return false; };
    sources.idle_ms = [] { return std::optional<uint64_t>(60'000); };
    sources.now_ms = [] { return base::now_ms(); };
    sources.monotonic = [] { return std::chrono::steady_clock::now(); };
    sources.sleep = [] { std::this_thread::sleep_for(1ms); };
    sources.choose_engine = [](state::AppState& st, vault::Vault& vault) {
        return resolve_engine(st, vault, Purpose::Write);
    };
    size_t running_during = 0;
    int passes = 0;
    // The loop runs until the activity is settled (or ten passes), as if the program then quit.
    memory_engine_loop(
        [&]() -> std::shared_ptr<const EngineShared> {
            running_during = std::max(running_during, servers_running());
            const std::string status =
                text(fmt::format("SELECT memory_status FROM activities WHERE id = {}", id));
            if (status != "pending" || ++passes > 10) return nullptr;
            return shared;
        },
        std::move(sources));

    auto ended = leftover->process.wait_for(5s);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->describe(), "signal: 9 (SIGKILL)");
    EXPECT_EQ(text(fmt::format("SELECT memory_status FROM activities WHERE id = {}", id)), "done")
        << base::lock(state().engine_status)->last_error.value_or("");
    EXPECT_EQ(text("SELECT model || ' ' || length(vec) FROM memory_vectors"),
              fmt::format("{} {}", kEmbeddingModel, 768 * 4));
    EXPECT_EQ(running_during, 2u);  // the chat server and the embedding server

    // The program's exit: both servers are asked to end and do so themselves.
    runtime::stop_servers();
    EXPECT_EQ(servers_running(), 0u);
    const fs::path data = state().db_path.parent_path();
    for (const char* log : {"llama.log", "llama-embed.log"})
        EXPECT_NE(testing::read_text_file(data / log).find("cleaning up before exit"),
                  std::string::npos)
            << log;
}

}  // namespace
}  // namespace kv::engine
