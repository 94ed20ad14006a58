// One captured activity on its whole road to a memory: capture stores its readings, the engine
// picks it, sends it to the stand-in llama-server with the extraction prompt and schema, reads
// and checks the answer, and the store saves the memory with its facts and tasks.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "capture/activity_tracking.h"
#include "engine/engine_state.h"
#include "engine/extraction_reader.h"
#include "engine/extraction_request.h"
#include "engine/extraction_schema.h"
#include "engine/tender_sample.h"
#include "engine/user_note.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"
#include "store/memory_card.h"
#include "support/scoped_env.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;
using testing::Json;

const char* const kScreen = testing::kTenderScreen;
const char* const kAnswer = testing::kTenderAnswer;

TEST(MemoryExtractionEndToEnd, ACapturedActivityBecomesAStoredMemory) {
    testing::ScopedEnv env("USERNAME", std::nullopt);
    env.set("USER", std::nullopt);
    set_display_name("Asha Rao");
    set_about_me("");

    testing::LlamaFolder folder;
    runtime::StartLimits limits;
    limits.poll = 20ms;
    auto server = runtime::start_server(folder.dir(), folder.model(), folder.log(), {}, limits);
    ASSERT_TRUE(server) << server.error();
    folder.configure({{"replies", {{{"content", kAnswer}, {"tokens_per_second", 24.0}}}}});

    testing::EngineState s;
    const int64_t now = base::now_ms();
    const int64_t started = now - 600'000;
    capture::CaptureState capture;
    {
        auto store = base::lock(s.state().store);
        capture::Observation reading{"Slack",      "Procurement | Slack", std::nullopt,
                                     std::nullopt, std::nullopt,          kScreen};
        // A reading every 10 seconds for three minutes: one activity.
        for (int64_t at = started; at <= started + 180'000; at += 10'000)
            ASSERT_TRUE(capture::observe(capture, *store, reading, at, "work"));
        ASSERT_TRUE(capture::finish_activity(capture, *store));
    }

    // The engine's pass: pick and read the text under the Store lock, ask without it, save.
    store::ActivityForMemory activity;
    std::string text;
    {
        auto store = base::lock(s.state().store);
        auto picked = store->next_activity_for_memory(now - 120'000);
        ASSERT_TRUE(picked && *picked) << (picked ? "nothing picked" : picked.error());
        activity = **picked;
        auto texts = store->snapshot_texts(activity.id, 4'000);
        ASSERT_TRUE(texts) << texts.error();
        text = *texts;
    }
    const std::string message = activity_block(activity, text);
    auto completion = extract_memory(runtime::ModelTarget{runtime::BundledTarget{server->port}},
                                     "model-q4.gguf", message);
    ASSERT_TRUE(completion) << completion.error();
    EXPECT_EQ(completion->tokens_per_second, 24.0);
    auto memory = parse_extraction(completion->text, activity, text, "model-q4.gguf");
    ASSERT_TRUE(memory) << memory.error();
    EXPECT_EQ(memory->dropped, 1);  // Rahul Mehta was never on the screen
    EXPECT_EQ(memory->tasks, std::vector<std::string>{
                                 "I will send the revised tender to Priya Nair (due Friday)"});
    EXPECT_EQ(memory->task_owners, std::vector<std::string>{"Asha Rao"});

    auto store = base::lock(s.state().store);
    auto saved = store->save_memory(activity.id, *memory, base::now_ms(), activity.snapshot_mark);
    ASSERT_TRUE(saved) << saved.error();
    auto card = store->card_for_activity(activity.id);
    ASSERT_TRUE(card && *card) << (card ? "no card" : card.error());
    EXPECT_EQ((*card)->title, "Revised tender for Priya");
    EXPECT_EQ((*card)->people, std::vector<std::string>{"Priya Nair"});
    EXPECT_EQ((*card)->decisions,
              std::vector<std::string>{"We decided to keep the deadline on 14 October"});
    EXPECT_EQ((*card)->model, "model-q4.gguf");
    std::vector<store::MemoryCard> cards{**card};
    ASSERT_TRUE(store->attach_facts(cards));
    ASSERT_EQ(cards[0].facts.size(), 1u);
    EXPECT_EQ(cards[0].facts[0].value, "\u20B935 lakh");
    EXPECT_EQ(cards[0].facts[0].owner, "theirs");
    EXPECT_EQ(store->db().query_text("SELECT text || ' / ' || owner FROM tasks").value(),
              "I will send the revised tender to Priya Nair (due Friday) / Asha Rao");
    // The activity is done: nothing is left to pick.
    auto next = store->next_activity_for_memory(base::now_ms());
    ASSERT_TRUE(next);
    EXPECT_FALSE(*next);
    store.release();

    // What the stand-in was sent: the prompt naming the user, the activity's message, the schema.
    auto sent = folder.requests_to("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1u);
    const Json& body = sent[0]["body"];
    EXPECT_EQ(body["messages"][0]["content"], extraction_system_prompt());
    EXPECT_NE(extraction_system_prompt().find(" The user is Asha Rao;"), std::string::npos);
    EXPECT_EQ(body["messages"][1]["content"], message);
    EXPECT_TRUE(
        message.starts_with("App: Slack\nWindow: Procurement | Slack\nURL: \nTime spent: 3 min"))
        << message;
    EXPECT_EQ(body["response_format"]["json_schema"]["schema"], extraction_schema());
    set_display_name("");
}

}  // namespace
}  // namespace kv::engine
