// Searches run on read-only connections of their own: a search answers while a writer holds
// the Store lock, and while the read connection is held by a long read, so that neither a
// search waits for them nor (the other way round) they wait for a search.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "base/lock.h"
#include "bridge/command_caller.h"
#include "state/app_state.h"

namespace kv::commands {
namespace {

using testing::CommandCaller;

TEST(SearchConnections, ASearchAnswersWhileTheStoreAndTheReadConnectionAreHeld) {
    CommandCaller program;
    state::AppState& state = program.manage_state();
    ASSERT_TRUE(program.call("add_note", {{"text", "the quarterly invoice for Globex"}})
                    .starts_with("ok: "));
    auto reader = base::lock(state.store)->reader();
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(base::lock(state.store)->search_readers().size(),
              store::kSearchReaders + store::kSearchHelpers);

    struct Case {
        const char* command;
        nlohmann::json args;
    };
    for (const Case& c : {Case{"search", {{"query", "quarterly invoice"}}},
                          Case{"list_memories", {{"query", "quarterly invoice"}}}}) {
        std::future<bridge::Answer> answer;
        {
            // A writer holds the Store and a long read holds the read connection.
            auto store = base::lock(state.store);
            auto read = base::lock(*reader);
            answer = program.send(c.command, c.args);
            ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready)
                << c.command << " waited for the Store lock";
        }
        const bridge::Answer got = answer.get();
        ASSERT_TRUE(got) << c.command << ": " << got.error();
        if (std::string(c.command) == "search") {
            EXPECT_NE(got->text.find("quarterly invoice"), std::string::npos) << got->text;
        }
    }
}

}  // namespace
}  // namespace kv::commands
