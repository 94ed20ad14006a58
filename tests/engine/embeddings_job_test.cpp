#include "engine/embeddings_job.h"

#include <gtest/gtest.h>

#include "engine/bundled_runtime.h"
#include "engine/engine_state.h"
#include "engine/idle_unload.h"
#include "engine/model_catalogue.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The stand-in embedding server in the state's server folder, its model file already in
// place, and memories written straight into the store.
class EmbeddingsJob : public ::testing::Test {
  protected:
    EmbeddingsJob() {
        state().resource_dir = llama_.dir().parent_path();
        setup_.start.poll = 20ms;
        fs::create_directories(models_dir(state()));
        testing::write_text_file(models_dir(state()) / std::string(kEmbeddingModel), "model");
    }
    ~EmbeddingsJob() override { runtime::stop_servers(); }

    state::AppState& state() { return engine_.state(); }

    int64_t add_memory(int n) {
        auto store = base::lock(state().store);
        auto& db = store->db();
        auto activity = db.prepare(
            "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) "
            "VALUES ('Mail', ?1, 1000, 2000, 'personal')");
        EXPECT_TRUE(activity);
        activity->bind_all(fmt::format("Inbox {}", n));
        EXPECT_TRUE(activity->run());
        const int64_t activity_id = db.last_insert_rowid();
        auto memory = db.prepare(
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
            "organizations, dates, numbers, projects, decisions, keep, confidence, dropped, model, "
            "group_key) VALUES (?1, 5, 'email', ?2, 'A summary', '[]', '[]', '[]', '[]', '[]', "
            "'[]', 1, 0.9, 0, 'qwen', ?3)");
        EXPECT_TRUE(memory);
        memory->bind_all(activity_id, fmt::format("Memory {}", n), fmt::format("mail|{}", n));
        EXPECT_TRUE(memory->run());
        return db.last_insert_rowid();
    }

    std::vector<std::string> vector_rows() {
        std::vector<std::string> out;
        auto store = base::lock(state().store);
        auto rows = store->db().prepare(
            "SELECT memory_id, model, length(vec) FROM memory_vectors ORDER BY memory_id");
        EXPECT_TRUE(rows);
        while (rows->step().value_or(false))
            out.push_back(fmt::format("{}|{}|{}", rows->int64(0), rows->text(1), rows->int64(2)));
        return out;
    }

    testing::EngineState engine_;
    testing::LlamaFolder llama_;
    RuntimeSetup setup_ = builtin_runtime_setup();
    ScopedRuntimeSetup scoped_{setup_};
};

std::vector<std::string> rows_for(int64_t first, int64_t last) {
    std::vector<std::string> out;
    for (int64_t id = first; id <= last; ++id)
        out.push_back(fmt::format("{}|{}|{}", id, kEmbeddingModel, 768 * 4));
    return out;
}

TEST_F(EmbeddingsJob, TwentyMemoriesAreEmbeddedAsSixteenNewestThenFour) {
    std::vector<int64_t> ids;
    for (int n = 1; n <= 20; ++n) ids.push_back(add_memory(n));

    auto first = index_memories(state(), 16);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, 16u);
    EXPECT_EQ(vector_rows(), rows_for(ids[4], ids[19]));
    EXPECT_TRUE(last_model_use().has_value());
    auto requests = llama_.requests_to("/v1/embeddings");
    ASSERT_EQ(requests.size(), 1u);
    const auto& input = requests[0]["body"]["input"];
    ASSERT_EQ(input.size(), 16u);
    EXPECT_TRUE(input[0].get<std::string>().starts_with("search_document: Memory 20\nA summary\n"))
        << input[0];

    auto second = index_memories(state(), 16);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, 4u);
    EXPECT_EQ(vector_rows(), rows_for(ids[0], ids[19]));
    EXPECT_EQ(llama_.requests_to("/v1/embeddings").size(), 2u);

    auto third = index_memories(state(), 16);
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(*third, 0u);
    EXPECT_EQ(llama_.requests_to("/v1/embeddings").size(), 2u);
}

TEST_F(EmbeddingsJob, NothingToDoStartsNoServerAndLeavesTheClockAlone) {
    const auto before = last_model_use();
    auto none = index_memories(state(), 16);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, 0u);
    EXPECT_FALSE(base::lock(runtime::embed_slot())->has_value());
    EXPECT_EQ(last_model_use(), before);
    EXPECT_TRUE(llama_.requests().empty());
}

TEST_F(EmbeddingsJob, AServerThatCannotStartStoresNothing) {
    llama_.configure({{"exit_code", 3}});
    add_memory(1);
    auto failed = index_memories(state(), 4);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(vector_rows().empty());
}

}  // namespace
}  // namespace kv::engine
