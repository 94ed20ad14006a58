#include "engine/query_embedding.h"

#include <gtest/gtest.h>

#include "engine/embedding_stand_in.h"
#include "engine/idle_unload.h"
#include "platform/memory.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"
#include "support/scoped_env.h"

namespace kv::engine {
namespace {

using QueryEmbedding = testing::EmbeddingStandIn;

TEST_F(QueryEmbedding, SendsOneSearchQueryAndStampsTheModelUseClock) {
    const auto before = std::chrono::steady_clock::now();
    auto vector = embed_query(state(), "Anna invoice March");
    ASSERT_TRUE(vector);
    EXPECT_EQ(vector->size(), 768u);
    ASSERT_TRUE(last_model_use());
    EXPECT_GE(*last_model_use(), before);
    const auto requests = llama_.requests_to("/v1/embeddings");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"]["input"],
              nlohmann::json::array({"search_query: Anna invoice March"}));
}

TEST_F(QueryEmbedding, AFailedCallGivesNoVectorAndNoError) {
    llama_.configure({{"embedding_dims", 5}});  // an answer the runtime refuses
    EXPECT_EQ(embed_query(state(), "Anna"), std::nullopt);
    EXPECT_EQ(llama_.requests_to("/v1/embeddings").size(), 1u);
}

TEST_F(QueryEmbedding, WithoutAServerProgramThereIsNoVectorAndTheClockIsStillStamped) {
    // Nowhere to find the program: no "llama" folder in the resource or data folder, nothing on
    // PATH (a llama-server installed for this user would be found there).
    testing::TempDir empty;
    state().resource_dir = empty.path();
    testing::ScopedEnv env;
    env.set("XDG_DATA_HOME", empty.path().string()).set("PATH", empty.path().string());
    if (runtime::sidecar_dir(state().resource_dir))
        GTEST_SKIP() << "a llama-server is installed beside the tests";
    EXPECT_EQ(embed_query(state(), "Anna"), std::nullopt);
    EXPECT_TRUE(last_model_use());
    EXPECT_TRUE(llama_.requests().empty());
}

TEST(MachineSize, SixteenGibibytesOrMoreIsLarge) {
    struct Case {
        std::optional<uint64_t> total;
        bool large;
    };
    const Case cases[] = {{kLargeMachineBytes, true},
                          {kLargeMachineBytes - 1, false},
                          {64ULL << 30, true},
                          {8ULL << 30, false},
                          {std::nullopt, false}};
    for (const Case& c : cases) {
        platform::FixedMemory memory(c.total);
        platform::ScopedMemorySource scoped(memory);
        EXPECT_EQ(is_large_machine(), c.large) << c.total.value_or(0);
    }
}

}  // namespace
}  // namespace kv::engine
