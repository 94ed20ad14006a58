// Questions on their whole road through the stand-in llama-server: the events a question sends
// in their order, the stored answer, the prompts as sent, and the model's failures.
#include "engine/ask_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/startup.h"
#include "engine/answer_cache.h"
#include "engine/ask_pipeline.h"
#include "engine/ask_stand_in.h"
#include "engine/user_note.h"
#include "shell/headless/headless_host.h"
#include "state/app_handle.h"
#include "store/result_records.h"
#include "support/child.h"
#include "support/log_capture.h"
#include "sync/membership.h"

// Rows name only the columns a case is about; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kv::engine {
namespace {

using testing::Json;

class AskThread : public testing::AskStandIn {
  protected:
    void ask(AskRequest request) {
        ask_thread(state(), world_.env, recorder(), std::move(request));
    }
    int64_t acme_memory() {
        return world_.memory({.app = "Mail",
                              .title = "Acme invoice",
                              .summary = "Acme sent invoice 17 for the tender.",
                              .started_at = world_.now - 3'600'000});
    }
};

constexpr const char* kFollowupRoute =
    R"({"contains": "Suggest 3 short follow-up", "replies": [{"content":
    "{\"questions\": [\"When is it due?\", \" \", 3, \"Who sent it?\", \"How much?\", \"Paid?\"]}"}]})";

TEST_F(AskThread, AnAnswerStreamsItsPiecesThenIsDoneThenOffersFollowUps) {
    const int64_t memory = acme_memory();
    auto conversation = world_.store().new_conversation("the acme invoice", 1);
    ASSERT_TRUE(conversation) << conversation.error();
    llama_.configure(
        Json::parse(std::string(R"({"replies": [{"pieces": ["Acme sent ", "invoice 17 [1]", "."]}],
        "routes": [)") +
                    kFollowupRoute + "]}"));

    ask({.id = 7, .question = "the acme invoice", .conversation_id = *conversation});

    const auto sent = events();
    ASSERT_EQ(event_names(), (std::vector<std::string>{"ask-token", "ask-token", "ask-token",
                                                       "ask-done", "ask-followups"}));
    EXPECT_EQ(sent[0].second, R"({"id":7,"token":"Acme sent "})");
    EXPECT_EQ(sent[1].second, R"({"id":7,"token":"invoice 17 [1]"})");
    const Json done = Json::parse(sent[3].second);
    EXPECT_TRUE(sent[3].second.starts_with(
        R"({"id":7,"answer":"Acme sent invoice 17 [1].","sources":[{"n":1,"org":null,"card":{)"))
        << sent[3].second;
    EXPECT_EQ(done["sources"].size(), 1u);
    EXPECT_EQ(done["sources"][0]["card"]["id"], memory);
    EXPECT_TRUE(done["error"].is_null());
    EXPECT_EQ(done["followups"], Json::array());
    EXPECT_EQ(done["unverified"], Json::array());  // 17 is in the source
    EXPECT_EQ(done["checked"], true);
    EXPECT_EQ(done["scopeFixed"], false);
    EXPECT_EQ(sent[4].second,
              R"({"id":7,"followups":["When is it due?","Who sent it?","How much?"]})");

    auto messages = world_.store().conversation_messages(*conversation);
    ASSERT_TRUE(messages) << messages.error();
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ((*messages)[0].role, "assistant");
    EXPECT_EQ((*messages)[0].content, "Acme sent invoice 17 [1].");
    auto stored = sources_from_json((*messages)[0].sources);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->size(), 1u);
    EXPECT_EQ(state().model_in_use.load(), 0);
}

TEST_F(AskThread, AnIndexedDocumentIsANumberedSource) {
    world_.use_the_file_index();
    const std::vector<std::string> chunks = {
        "Tender budget for Acme: EUR 48,000, signed on 3 March."};
    ASSERT_TRUE(world_.store().add_document_file("/home/u/Documents/acme tender.txt", 60,
                                                 world_.now - 86'400'000, chunks, world_.now));
    llama_.configure(
        Json::parse(R"({"replies": [{"pieces": ["The budget is EUR 48,000 [1]."]}]})"));

    ask({.id = 3, .question = "what is the acme tender budget?"});

    ASSERT_EQ(event_names().back(), "ask-done");
    const Json done = Json::parse(events().back().second);
    ASSERT_EQ(done["sources"].size(), 1u) << done.dump();
    EXPECT_EQ(done["sources"][0]["n"], 1);
    EXPECT_EQ(done["sources"][0]["file"]["path"], "/home/u/Documents/acme tender.txt");
    const auto sent = chats(true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].second.find(
                  "[1] Document on this computer: acme tender.txt \u00b7 /home/u/Documents/acme "
                  "tender.txt \u00b7 modified "),
              std::string::npos)
        << sent[0].second;
    EXPECT_NE(
        sent[0].second.find("Excerpt: Tender budget for Acme: EUR 48,000, signed on 3 March."),
        std::string::npos);
}

TEST_F(AskThread, AnOrganisationRecordIsANumberedSource) {
    store::OrgMemory record;
    record.id = "org-rec-1";
    record.org_id = "org-1";
    record.kind = "memory";
    record.title = "Zephyr rollout plan";
    record.summary = "The zephyr rollout starts in the Lisbon office first.";
    record.visibility = "org";
    record.author_name = "Ines";
    record.created_at = world_.now - 86'400'000;
    record.updated_at = record.created_at;
    ASSERT_TRUE(world_.store().upsert_org_memory(record, world_.now));
    store::OrgSeat seat;
    seat.orgId = "org-1";
    seat.orgName = "Acme";
    seat.serverUrl = "http://127.0.0.1:9";
    sync::membership::remember(seat);
    struct Forget {
        ~Forget() { sync::membership::remember(std::nullopt); }
    } forget;
    world_.use_the_organisation_memory();
    llama_.configure(Json::parse(R"({"replies": [{"pieces": ["It starts in Lisbon [1]."]}]})"));

    ask({.id = 4, .question = "where does the zephyr rollout start?"});

    ASSERT_EQ(event_names().back(), "ask-done");
    const Json done = Json::parse(events().back().second);
    ASSERT_EQ(done["sources"].size(), 1u) << done.dump();
    EXPECT_EQ(done["sources"][0]["n"], 1);
    EXPECT_EQ(done["sources"][0]["org"]["id"], "org-rec-1");
    const auto sent = chats(true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].second.find("[1] From Acme, by Ines, "), std::string::npos) << sent[0].second;
    EXPECT_NE(sent[0].second.find(": Zephyr rollout plan\nSummary: The zephyr rollout starts in "
                                  "the Lisbon office first."),
              std::string::npos)
        << sent[0].second;
}

TEST_F(AskThread, APreparedAnswerIsOnePieceAndNothingFoundIsTheFixedSentence) {
    AskSource source;
    source.n = 2;
    cache_answer("what is on today?", "The standup at 10 [2].", {source}, world_.now - 60'000);
    llama_.configure(Json::parse(std::string(R"({"routes": [)") + kFollowupRoute + "]}"));
    ask({.id = 1, .question = "what is on today?"});
    ask({.id = 2, .question = "zanzibar quokka"});

    const auto sent = events();
    ASSERT_EQ(event_names(), (std::vector<std::string>{"ask-token", "ask-done", "ask-followups",
                                                       "ask-done", "ask-followups"}));
    EXPECT_EQ(sent[0].second, R"({"id":1,"token":"The standup at 10 [2]."})");
    const Json cached = Json::parse(sent[1].second);
    EXPECT_EQ(cached["sources"][0]["n"], 2);
    EXPECT_EQ(cached["checked"], false);
    const Json nothing = Json::parse(sent[3].second);
    EXPECT_EQ(nothing["id"], 2);
    EXPECT_EQ(nothing["answer"], std::string(kNothingFound));
    EXPECT_EQ(nothing["sources"], Json::array());
    EXPECT_TRUE(chats(true).empty()) << "no question went to the model";
    forget_ask_memory();
}

TEST_F(AskThread, AFailedRunSendsOnlyItsError) {
    base::lock(state().settings)->engine = "openai";  // without a key
    acme_memory();
    ask({.id = 3, .question = "the acme invoice"});
    ASSERT_EQ(event_names(), std::vector<std::string>{"ask-done"});
    const Json done = Json::parse(events()[0].second);
    EXPECT_EQ(done["answer"], "");
    EXPECT_FALSE(done["error"].get<std::string>().empty());
    EXPECT_EQ(done["checked"], false);
    EXPECT_EQ(done["scopeFixed"], false);
    EXPECT_TRUE(llama_.requests_to("/v1/chat/completions").empty());
}

TEST_F(AskThread, TheRequestAsSentByteForByte) {
    set_display_name("Ann");
    set_about_me("I run procurement.");
    const int64_t memory = acme_memory();
    llama_.configure(Json::parse(R"({"replies": [{"pieces": ["Invoice 17 [1]."]}]})"));
    auto answer = answer_question(state(), world_.env, "the acme invoice", {}, false, {});
    ASSERT_TRUE(answer) << answer.error();

    const auto asked = chats(true);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first.size() - about_user_prompt().size(), 1'347u);
    EXPECT_TRUE(asked[0].first.starts_with(
        "You are Kovalune, their memory of what they saw and did on this computer;"));
    EXPECT_TRUE(
        asked[0].first.ends_with(" The user is Ann; \"I\", \"me\" and \"Me:\" lines are Ann, and "
                                 "nobody else is. What the user asked you to "
                                 "know about them (background for understanding and wording only, "
                                 "never a source of facts, tasks or quotes): "
                                 "\"I run procurement.\""));
    EXPECT_EQ(asked[0].second,
              "Now: 2025-03-07 14:05 (today). The person you are talking to is Ann; when the "
              "memories mention them, "
              "that is \"you\".\n\nMEMORIES:\n"
              "[1] today 13:05 · Mail · \nTitle: Acme invoice\nSummary: Acme sent invoice 17 for "
              "the tender.\n"
              "People:  · Organizations:  · Projects:  · Dates:  · Numbers: \nExcerpt: \n\n"
              "QUESTION: the acme invoice\n\nANSWER STYLE: " +
                  std::string(style_hint(AnswerKind::Specific)));
    const Json body = llama_.requests_to("/v1/chat/completions")[0]["body"];
    EXPECT_EQ(body["max_tokens"], 200);
    EXPECT_EQ(answer->sources.at(0).card->id, memory);
    set_about_me("");
}

TEST_F(AskThread, TheScopeCheckRewritesAnAnswerThatLeavesTheWindow) {
    world_.memory({.app = "Mail",
                   .title = "Acme invoice",
                   .summary = "Acme sent invoice 17 for the tender.",
                   .started_at = world_.now - 2 * 86'400'000});
    llama_.configure(Json::parse(R"({"replies": [{"pieces": ["Acme billed 40 in 2023 [1]."]}],
        "routes": [{"contains": "You check whether an answer", "replies": [{"content":
            "{\"ok\": false, \"reason\": \"quotes 2023\", \"rewrite\": \"  This week Acme sent invoice 17 [1].  \"}"}]}]})"));
    testing::LogCapture logs;
    auto answer =
        answer_question(state(), world_.env, "what did acme send this week", {}, false, {});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->answer, "This week Acme sent invoice 17 [1].");
    EXPECT_TRUE(answer->scope_fixed);
    EXPECT_TRUE(answer->checked);
    EXPECT_TRUE(answer->unverified.empty());
    const auto checks = chats(false);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].second.starts_with(
        "QUESTION: what did acme send this week\nCONSTRAINTS: the time window is "
        "this week"))
        << checks[0].second;
    EXPECT_NE(checks[0].second.find("\n\nANSWER:\nAcme billed 40 in 2023 [1].\n\nSOURCES:\n[1] "),
              std::string::npos);
    // Nothing of the answer or the sources reaches the log.
    EXPECT_EQ(
        logs.matching("ask: "),
        (std::vector<std::string>{"ask: constraints: window", "ask: scope check rewrote the answer",
                                  "ask: 35 chars, 1 sources"}));
    // What a follow-up starts from is forgotten with the prepared answers.
    ASSERT_TRUE(last_cards());
    forget_ask_memory();
    EXPECT_FALSE(last_cards());
}

TEST_F(AskThread, ALocalComputeErrorRestartsTheServerOnceAndTheRestartedOneAnswers) {
    acme_memory();
    llama_.configure(Json::parse(R"({"routes": [{"contains": "QUESTION: the acme invoice",
        "replies": [{"status": 500, "body": "Compute error"}, {"pieces": ["Invoice 17 [1]."]}]}]})"));
    testing::LogCapture logs(base::log::Level::Warn);
    auto answer = answer_question(state(), world_.env, "the acme invoice", {}, false, {});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->answer, "Invoice 17 [1].");
    EXPECT_EQ(logs.matching("engine: the question failed").size(), 1u);
    EXPECT_EQ(chats(true).size(), 2u);
}

TEST_F(AskThread, ACloudServiceErrorIsPassedOnAsItIs) {
    acme_memory();
    testing::LoopbackServer cloud;
    cloud->Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
        response.set_content("Compute error", "text/plain");
    });
    world_.env.target = [&](std::string_view) -> Result<runtime::ModelTarget> {
        return runtime::ModelTarget{
            runtime::OpenAiTarget{"sk-test", "gpt-4o", cloud.base() + "/v1"}};
    };
    auto answer = answer_question(state(), world_.env, "the acme invoice", {}, false, {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().find("ran out of memory"), std::string::npos) << answer.error();
    EXPECT_NE(answer.error().find("500"), std::string::npos) << answer.error();
}

TEST_F(AskThread, OverlappingQuestionsKeepTheModelInUseUntilBothEnd) {
    std::promise<void> release_first, release_second;
    std::shared_future<void> first = release_first.get_future().share(),
                             second = release_second.get_future().share();
    std::atomic<int> waiting{0};
    auto engine_choice = world_.env.target;
    // The engine choice of each question waits for the test: both are under way at once.
    auto gated = [&](std::shared_future<void> gate) {
        AskEnv env = world_.env;
        env.target = [&, gate](std::string_view model) {
            waiting.fetch_add(1);
            gate.wait();
            return engine_choice(model);
        };
        return env;
    };
    const AskEnv env_a = gated(first), env_b = gated(second);
    std::thread a(
        [&] { ask_thread(state(), env_a, recorder(), {.id = 1, .question = "zanzibar"}); });
    std::thread b([&] { ask_thread(state(), env_b, recorder(), {.id = 2, .question = "quokka"}); });
    while (waiting.load() < 2) std::this_thread::yield();
    EXPECT_EQ(state().model_in_use.load(), 2);
    release_first.set_value();
    a.join();
    EXPECT_EQ(state().model_in_use.load(), 1) << "the second question still runs";
    release_second.set_value();
    b.join();
    EXPECT_EQ(state().model_in_use.load(), 0);
}

}  // namespace
}  // namespace kv::engine

namespace kv::engine {
namespace {

TEST(SpawnAsk, TheThreadSendsItsEventsThroughTheApplicationsWindows) {
    testing::forget_engine_choice();
    auto config = app::build_config();
    shell::HeadlessHost host(config);
    state::App app(host, config, {"kovalune"});
    testing::TempDir dir;
    platform::MemoryKeyring keyring;
    auto store = store::Store::open(dir.path(), keyring);
    ASSERT_TRUE(store) << store.error();
    auto shared =
        std::make_shared<state::AppState>(dir / std::string(store::kDatabaseFileName), std::nullopt,
                                          std::move(*store), store::Settings::defaults());
    base::lock(shared->settings)->engine = "openai";  // without a key: the engine choice's sentence
    app.manage(shared);

    ASSERT_TRUE(spawn_ask(app, {.id = 9, .question = "anything"}));
    ASSERT_TRUE(testing::eventually([&] { return !host.calls_of("emit").empty(); },
                                    std::chrono::seconds(10)));
    const auto emitted = host.calls_of("emit");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0]["event"], "ask-done");
    EXPECT_EQ(emitted[0]["payload"]["id"], 9);
    EXPECT_TRUE(emitted[0]["payload"]["error"].is_string());
    EXPECT_TRUE(testing::eventually([&] { return shared->model_in_use.load() == 0; },
                                    std::chrono::seconds(5)));
}

}  // namespace
}  // namespace kv::engine
