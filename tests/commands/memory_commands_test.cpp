// The memory commands through the dispatcher, on a store that the memory engine filled from
// two captured activities through the stand-in llama-server: the lists, one memory's detail,
// the user's edit (also while the engine embeds, and from a stale editor), pins and feedback,
// and forgetting a term everywhere.
#include "commands/memory_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "commands/remembered_store.h"
#include "engine/answer_cache.h"
#include "engine/embeddings_job.h"
#include "support/log_capture.h"
#include "sync/sync_request.h"

namespace kv::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Json;

std::vector<int64_t> ids_of(const Json& cards) {
    std::vector<int64_t> ids;
    for (const Json& card : cards) ids.push_back(card["id"].get<int64_t>());
    return ids;
}

Json edit(std::string title, std::vector<std::string> people) {
    return Json{{"title", std::move(title)},   {"summary", " Edited by hand "},
                {"people", std::move(people)}, {"organizations", Json::array()},
                {"projects", Json::array()},   {"decisions", Json::array()}};
}

// The memory's editable fields as the editor shows them.
Json shown(const Json& card) {
    return Json{{"title", card["title"]},       {"summary", card["summary"]},
                {"people", card["people"]},     {"organizations", card["organizations"]},
                {"projects", card["projects"]}, {"decisions", card["decisions"]}};
}

class MemoryCommands : public testing::RememberedStore {
  protected:
    MemoryCommands() { remember_both(); }
};

TEST_F(MemoryCommands, TheListShowsTheEnginesMemoriesNewestFirstWithTheirFacts) {
    const Json cards = ok("list_memories");
    ASSERT_EQ(ids_of(cards), (std::vector<int64_t>{pilot_, tender_}));
    const Json& pilot = cards[0];
    std::vector<std::string> keys;
    const auto in_order = nlohmann::ordered_json::parse(call("list_memories").substr(4))[0];
    for (auto it = in_order.begin(); it != in_order.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id",        "activityId", "createdAt",     "kind",        "title",
                        "summary",   "people",     "organizations", "dates",       "numbers",
                        "projects",  "decisions",  "keep",          "confidence",  "dropped",
                        "model",     "feedback",   "appName",       "windowTitle", "url",
                        "startedAt", "endedAt",    "groupKey",      "sessions",    "totalMs",
                        "ids",       "pinned",     "editedAt",      "visibility",  "scope",
                        "facts"}));
    EXPECT_EQ(pilot["title"], "AI pilot plan for Ann");
    EXPECT_EQ(pilot["activityId"], pilot_activity_);
    EXPECT_EQ(pilot["people"], Json::array({"Ann Lee"}));
    EXPECT_EQ(pilot["feedback"], nullptr);
    ASSERT_EQ(pilot["facts"].size(), 1u);
    EXPECT_EQ(pilot["facts"][0]["value"], "3 March");

    // By words and by meaning: the query's vector is the pilot's.
    EXPECT_EQ(ids_of(ok("list_memories", {{"query", "  tender  "}}))[0], tender_);
    EXPECT_EQ(ids_of(ok("list_memories", {{"query", "AI pilot"}}))[0], pilot_);
    // Blanks are no query; the limits.
    EXPECT_EQ(ids_of(ok("list_memories", {{"query", "   "}, {"limit", 1}})),
              std::vector<int64_t>{pilot_});
    EXPECT_EQ(ok("list_memories", {{"limit", 5000}}).size(), 2u);
    EXPECT_EQ(call("list_memories", {{"limit", -1}}).substr(0, 55),
              "error: invalid args `limit` for command `list_memories`");

    // Twelve facts at most on a listed card, every one in the detail.
    for (int i = 0; i < 14; ++i)
        ASSERT_EQ(call("add_fact", {{"memoryId", pilot_},
                                    {"subject", "Pilot site " + std::to_string(i)},
                                    {"attribute", "city"},
                                    {"value", "Pune"}})
                      .substr(0, 4),
                  "ok: ");
    EXPECT_EQ(ok("list_memories")[0]["facts"].size(), 12u);
    const Json detail = ok("memory_detail", {{"id", pilot_}});
    EXPECT_EQ(detail["card"]["facts"].size(), 15u);
    EXPECT_EQ(detail["text"], testing::kPilotText);
    EXPECT_EQ(call("memory_detail", {{"id", pilot_ + 100}}), "error: memory not found");
}

// The list reads on the read connection: a writer holding the Store (a forget, a restore's
// checks) does not hold it up, and what was written before is in it.
TEST_F(MemoryCommands, TheListIsReadWhileAWriterHoldsTheStore) {
    ASSERT_EQ(call("set_pinned", {{"ids", {tender_}}, {"pinned", true}}), "ok: null");
    auto writer = base::lock(state().store);
    std::string listed;
    std::thread lister([&] { listed = call("list_memories"); });
    lister.join();  // would never end, were the list waiting for the Store
    writer.release();
    ASSERT_EQ(listed.substr(0, 4), "ok: ") << listed;
    const Json cards = Json::parse(listed.substr(4));
    ASSERT_EQ(ids_of(cards), (std::vector<int64_t>{pilot_, tender_}));
    EXPECT_EQ(cards[1]["pinned"], true);
}

TEST_F(MemoryCommands, PinsFeedbackAndTheDroppedList) {
    EXPECT_EQ(call("set_pinned", {{"ids", {tender_, pilot_ + 100}}, {"pinned", true}}), "ok: null");
    EXPECT_EQ(call("set_pinned", {{"ids", Json::array()}, {"pinned", false}}), "ok: null");
    EXPECT_EQ(number(fmt::format("SELECT pinned FROM memories WHERE id = {}", tender_)), 1);
    EXPECT_EQ(ok("list_memories")[1]["pinned"], true);

    struct Case {
        Json feedback;
        const char* stored;
    };
    for (const Case& c : {Case{"ignore", "ignore"}, Case{"Keep", "NULL"}, Case{"keep", "keep"},
                          Case{nullptr, "NULL"}, Case{"ignore", "ignore"}}) {
        EXPECT_EQ(call("memory_feedback", {{"ids", {pilot_}}, {"feedback", c.feedback}}),
                  "ok: null");
        EXPECT_EQ(text(fmt::format("SELECT ifnull(feedback, 'NULL') FROM memories WHERE id = {}",
                                   pilot_)),
                  c.stored)
            << c.feedback;
    }
    // Ignored: out of the kept list, in the dropped one (which needs keptOnly false).
    EXPECT_EQ(ids_of(ok("list_memories")), std::vector<int64_t>{tender_});
    EXPECT_THAT(ok("list_memories", {{"droppedOnly", true}}), IsEmpty());
    EXPECT_EQ(ids_of(ok("list_memories", {{"keptOnly", false}, {"droppedOnly", true}})),
              std::vector<int64_t>{pilot_});
    EXPECT_EQ(call("memory_feedback", {{"ids", {pilot_}}}), "ok: null");  // absent: cleared
    EXPECT_THAT(ok("list_memories", {{"keptOnly", false}, {"droppedOnly", true}}), IsEmpty());
}

TEST_F(MemoryCommands, TheUsersEditIsStoredCleanedAndAnnounced) {
    state().engine_wake->store(false);
    const Json card =
        ok("update_memory",
           {{"id", pilot_}, {"edit", edit("  Pilot, by hand ", {"Ana", " ana ", "", "Bo"})}});
    EXPECT_EQ(card["id"], pilot_);
    EXPECT_EQ(card["title"], "Pilot, by hand");
    EXPECT_EQ(card["summary"], "Edited by hand");
    EXPECT_EQ(card["people"], Json::array({"Ana", "Bo"}));
    EXPECT_EQ(card["keep"], true);
    EXPECT_TRUE(card["editedAt"].is_number_integer());
    EXPECT_EQ(card["facts"].size(), 1u);
    EXPECT_EQ(
        number(fmt::format("SELECT COUNT(*) FROM memory_vectors WHERE memory_id = {}", pilot_)), 0);
    EXPECT_THAT(column(fmt::format(
                    "SELECT e.name FROM memory_entities me JOIN entities e ON e.id = me.entity_id "
                    "WHERE me.memory_id = {} ORDER BY e.name",
                    pilot_)),
                ElementsAre("Ana", "Bo"));
    EXPECT_TRUE(state().engine_wake->exchange(false));
    EXPECT_EQ(program_.emitted("memories-changed").size(), 1u);

    // Refusals change nothing and announce nothing.
    struct Case {
        Json args;
        std::string answer;
    };
    const Case cases[] = {
        {{{"id", pilot_}, {"edit", edit("   ", {})}}, "error: A memory needs a title"},
        {{{"id", pilot_ + 100}, {"edit", edit("Gone", {})}}, "error: memory not found"},
        // Texts past their bound: the title's 10,000 characters, a name's 1,000 (characters,
        // not bytes: 1,000 of "é" pass).
        {{{"id", pilot_}, {"edit", edit(std::string(10'001, 't'), {})}},
         "error: At most 10000 characters can be given for a title; 10001 were given."},
        {{{"id", pilot_}, {"edit", edit("Fine", {"Bo", std::string(1'001, 'p')})}},
         "error: At most 1000 characters can be given for a name of people; 1001 were given."},
        {{{"id", pilot_},
          {"edit",
           {{"title", "x"},
            {"summary", ""},
            {"people", Json::array()},
            {"organizations", Json::array()},
            {"projects", Json::array()}}}},
         "error: invalid args `edit` for command `update_memory`: missing field `decisions`"},
        // The editor showed the memory as the engine wrote it; it has been edited since.
        {{{"id", pilot_},
          {"edit", edit("Stale copy", {"Ann Lee"})},
          {"before",
           {{"title", "AI pilot plan for Ann"},
            {"summary", "Ann Lee starts the AI pilot on 3 March; the plan goes out by email."},
            {"people", {"Ann Lee"}},
            {"organizations", Json::array()},
            {"projects", {"AI pilot"}},
            {"decisions", {"We decided to run the AI pilot in Pune"}}}}},
         "error: This memory changed while you were editing it. Open it again."},
    };
    const std::string before = ok("memory_detail", {{"id", pilot_}}).dump();
    for (const Case& c : cases) {
        EXPECT_EQ(call("update_memory", c.args), c.answer) << c.args.dump();
        EXPECT_EQ(ok("memory_detail", {{"id", pilot_}}).dump(), before);
    }
    EXPECT_FALSE(state().engine_wake->load());
    EXPECT_EQ(program_.emitted("memories-changed").size(), 1u);

    // At the bounds themselves the edit is taken.
    std::string e_acute;
    for (int i = 0; i < 1'000; ++i) e_acute += "\u00e9";
    const Json at_bounds =
        ok("update_memory", {{"id", pilot_}, {"edit", edit(std::string(10'000, 't'), {e_acute})}});
    EXPECT_EQ(at_bounds["title"], std::string(10'000, 't'));
    EXPECT_EQ(at_bounds["people"], Json::array({e_acute}));

    // An editor that shows what is stored saves.
    const Json again =
        ok("update_memory", {{"id", pilot_},
                             {"edit", edit("Second edit", {"Bo"})},
                             {"before", shown(ok("memory_detail", {{"id", pilot_}})["card"])}});
    EXPECT_EQ(again["title"], "Second edit");
}

// Fields stored before there were bounds (a title of 12,000 characters, a decision of 1,500)
// never block an edit: what is left as stored is not checked again, what the user gives is.
TEST_F(MemoryCommands, AStoredFieldPastItsBoundNeverBlocksAnEdit) {
    const std::string long_title(12'000, 't');
    const std::string long_decision(1'500, 'd');
    ASSERT_TRUE(base::lock(state().store)
                    ->update_memory(pilot_, long_title, "Stored long ago", {"Ann Lee"}, {}, {},
                                    {long_decision}, 1));
    Json shown_card = shown(ok("memory_detail", {{"id", pilot_}})["card"]);
    ASSERT_EQ(shown_card["decisions"], Json::array({long_decision}));

    Json changed = shown_card;
    changed["summary"] = "Edited by hand";
    changed["people"] = {"Ann Lee", "Bo"};
    const Json edited = ok("update_memory", {{"id", pilot_}, {"edit", changed}});
    EXPECT_EQ(edited["summary"], "Edited by hand");
    EXPECT_EQ(edited["decisions"], Json::array({long_decision}));
    EXPECT_EQ(edited["title"], long_title);

    Json added = shown(ok("memory_detail", {{"id", pilot_}})["card"]);
    added["decisions"].push_back(std::string(1'200, 'n'));
    EXPECT_EQ(call("update_memory", {{"id", pilot_}, {"edit", added}}),
              "error: At most 1000 characters can be given for an entry of decisions; 1200 were "
              "given.");
    Json retitled = shown(ok("memory_detail", {{"id", pilot_}})["card"]);
    retitled["title"] = long_title + "t";
    EXPECT_EQ(call("update_memory", {{"id", pilot_}, {"edit", retitled}}),
              "error: At most 10000 characters can be given for a title; 12001 were given.");
}

TEST_F(MemoryCommands, AnEditWhileTheEngineEmbedsEndsWithTheNewTextsVector) {
    // The first edit drops the vector; the engine's next run asks for the edited text, and the
    // stand-in holds its answer while the user edits again.
    Json first = edit("AI pilot, first edit", {});
    first["summary"] = "First edit";
    ASSERT_EQ(call("update_memory", {{"id", pilot_}, {"edit", first}}).substr(0, 4), "ok: ");
    configure({{"embedding_delay_ms", 2500}});
    const size_t asked = llama_.requests_to("/v1/embeddings").size();
    Result<size_t> stored = 0;
    std::thread run([&] { stored = engine::index_memories(state(), 16); });
    for (int i = 0; i < 2000 && llama_.requests_to("/v1/embeddings").size() == asked; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(llama_.requests_to("/v1/embeddings").size(), asked);
    EXPECT_EQ(call("update_memory", {{"id", pilot_},
                                     {"edit",
                                      {{"title", "Plan for Ann"},
                                       {"summary", "Edited by hand"},
                                       {"people", Json::array()},
                                       {"organizations", Json::array()},
                                       {"projects", Json::array()},
                                       {"decisions", Json::array()}}}})
                  .substr(0, 4),
              "ok: ");
    run.join();
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, 1u);  // the memory found; its answer was for a text it no longer holds
    EXPECT_EQ(
        number(fmt::format("SELECT COUNT(*) FROM memory_vectors WHERE memory_id = {}", pilot_)), 0);

    configure(Json::object());
    auto next = engine::index_memories(state(), 16);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, 1u);
    // The vector of "Edited by hand": 1.0 in its fourth float.
    EXPECT_EQ(
        text(fmt::format("SELECT length(vec) || ' ' || hex(substr(vec, 1, 16)) FROM memory_vectors "
                         "WHERE memory_id = {}",
                         pilot_)),
        "3072 0000000000000000000000000000803F");
}

TEST_F(MemoryCommands, ForgettingATermTakesItFromEverywhereAndSparesLongerWords) {
    // An answer prepared before: it names the pilot.
    engine::cache_answer("What about the AI pilot?", "It starts on 3 March.", {}, base::now_ms());
    testing::LogCapture logs;
    EXPECT_EQ(
        call("forget_term", {{"term", " AI "}}),
        R"(ok: {"entities":1,"memories":1,"facts":1,"tasks":1,"snapshots":1,"recaps":0,"files":0,"aliases":0,)"
        R"("profiles":0,"windowTitles":1,"signals":0,"boardNotes":0,"boardLinks":0,"conversations":0,)"
        R"("messages":0,"meetings":0,"outbox":0,"answerFiles":0,"scanCopies":0,"pictures":0,"keptCopies":0,"backupsBefore":0})");
    EXPECT_EQ(
        logs.matching("forget:"),
        std::vector<std::string>{"forget: removed a term from 1 memories, 1 snapshots, 1 facts"});
    EXPECT_TRUE(state().engine_wake->exchange(false));
    EXPECT_EQ(program_.emitted("memories-changed").size(), 1u);
    EXPECT_FALSE(engine::cached_answer("What about the AI pilot?", base::now_ms()));

    const Json card = ok("memory_detail", {{"id", pilot_}})["card"];
    EXPECT_EQ(card["title"], "[forgotten] pilot plan for Ann");
    EXPECT_EQ(card["kind"], "email");  // «AI» leaves «email»
    EXPECT_EQ(card["summary"],
              "Ann Lee starts the [forgotten] pilot on 3 March; the plan goes out by email.");
    EXPECT_EQ(card["projects"], Json::array());
    EXPECT_THAT(card["facts"], IsEmpty());
    EXPECT_EQ(ok("list_tasks").size(), 1u);  // the tender's
    EXPECT_THAT(ok("list_entities", {{"query", "pilot"}}), IsEmpty());
    EXPECT_THAT(ok("list_entities", {{"query", "ann"}}).size(), 1u);
    // Not by words, and not by meaning once the engine embedded the clean text: nothing is
    // near the query's vector any more.
    EXPECT_THAT(ok("list_memories", {{"query", "AI"}}), IsEmpty());
    remember_all();
    EXPECT_THAT(ok("list_memories", {{"query", "AI"}}), IsEmpty());
    std::vector<float> query(768, 0.0f);
    query[0] = 1;
    auto near = base::lock(state().store)->semantic_memories(query, false, 10);
    ASSERT_TRUE(near) << near.error();
    for (const auto& [id, similarity] : *near) EXPECT_LT(similarity, 0.5f) << id;

    // Terms too short are refused; a term of two characters that matches nothing changes nothing.
    for (const char* term : {" a ", "\u00e9", "", "  \t "})
        EXPECT_EQ(call("forget_term", {{"term", term}}), "error: Enter at least two characters")
            << term;
    EXPECT_EQ(ok("forget_term", {{"term", "x%"}})["memories"], 0);
    EXPECT_EQ(ok("forget_term", {{"term", "\u00e9\u00e9"}})["memories"], 0);
}

// The answer files of "--ask" runs are made from the memory: those that hold the term go, in
// any letter case; the others stay. A database kept by a restore is not searched, and the answer
// and the log say that it is there.
TEST_F(MemoryCommands, ForgettingATermRemovesTheAnswerFilesThatHoldItAndCountsTheKeptDatabases) {
    const std::filesystem::path data = state().db_path.parent_path();
    struct File {
        std::string name;
        std::string text;
        bool stays;
    };
    const std::vector<File> files = {
        {"1.txt", "Q: What did Zorbalina sign?\nA: The lease.\n", false},
        {"2.txt", "Q: Who signed?\nA: ZORBALINA did.\n", false},
        {"3.txt", "Q: What did Ann sign?\nA: The lease.\n", true},
        {"4.txt", "Q: Zorbal?\nERROR: no memory\n", true},
    };
    std::filesystem::create_directories(data / "asks");
    for (const File& file : files) std::ofstream(data / "asks" / file.name) << file.text;
    std::ofstream(data / "db.before-restore-1700000000000") << "kept";

    testing::LogCapture logs;
    const Json counts = ok("forget_term", {{"term", " zorbalina "}});
    EXPECT_EQ(counts["answerFiles"], 2);
    EXPECT_EQ(counts["keptCopies"], 1);
    for (const File& file : files)
        EXPECT_EQ(std::filesystem::exists(data / "asks" / file.name), file.stays) << file.name;
    EXPECT_TRUE(std::filesystem::exists(data / "db.before-restore-1700000000000"));
    EXPECT_EQ(logs.matching("forget: 1 databases kept by restores were not searched").size(), 1u);
}

}  // namespace
}  // namespace kv::commands
