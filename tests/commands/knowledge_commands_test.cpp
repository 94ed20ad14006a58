// The fact, entity and task commands through the dispatcher, on a store that the memory engine
// filled through the stand-in llama-server: the user's facts and corrections (also of a fact
// changed since the page showed it), the listings with their defaults and clamps, aliases, and
// closing tasks with the organisation sync brought forward.
#include "commands/knowledge_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "commands/remembered_store.h"
#include "sync/sync_request.h"

namespace kv::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Json;

std::vector<std::string> values_of(const Json& list, const char* key) {
    std::vector<std::string> out;
    for (const Json& item : list) out.push_back(item[key].get<std::string>());
    return out;
}

class KnowledgeCommands : public testing::RememberedStore {
  protected:
    KnowledgeCommands() { remember_both(); }
    int64_t entity(const std::string& name) {
        return number(fmt::format("SELECT id FROM entities WHERE name = '{}'", name));
    }
};

TEST_F(KnowledgeCommands, TheSameFactSentFiftyTimesAtOnceIsOneFact) {
    const int64_t before = number("SELECT COUNT(*) FROM facts");
    const Json args = {
        {"memoryId", pilot_}, {"subject", "AI pilot"}, {"attribute", "city"}, {"value", "Pune"}};
    std::mutex held;
    std::set<std::string> answers;
    std::vector<std::thread> callers;
    for (int i = 0; i < 50; ++i)
        callers.emplace_back([&] {
            std::string answer = call("add_fact", args);
            std::lock_guard lock(held);
            answers.insert(std::move(answer));
        });
    for (std::thread& caller : callers) caller.join();
    ASSERT_EQ(answers.size(), 1u);  // every call answers the one fact's id
    EXPECT_TRUE(answers.begin()->starts_with("ok: ")) << *answers.begin();
    EXPECT_EQ(number("SELECT COUNT(*) FROM facts"), before + 1);
}

TEST_F(KnowledgeCommands, FactsOfTheUserAndTheirCorrections) {
    const Json facts = ok("memory_facts", {{"ids", {pilot_, tender_}}});
    EXPECT_THAT(values_of(facts, "value"), ElementsAre("3 March", "\u20B935 lakh"));
    EXPECT_THAT(ok("memory_facts", {{"ids", Json::array()}}), IsEmpty());

    for (const Json& blanks :
         {Json{{"subject", " "}, {"attribute", "city"}, {"value", "Pune"}},
          Json{{"subject", "Pilot"}, {"attribute", "city"}, {"value", "  "}}}) {
        Json args = blanks;
        args["memoryId"] = pilot_;
        EXPECT_EQ(call("add_fact", args), "error: Subject, attribute and value are all needed");
    }
    const Json added = ok("add_fact", {{"memoryId", pilot_},
                                       {"subject", " AI pilot "},
                                       {"attribute", "start"},
                                       {"value", " 10 March "}});
    // Two values for the pilot's start now: both disagree.
    EXPECT_THAT(values_of(ok("conflicting_facts"), "value"), ElementsAre("3 March", "10 March"));
    EXPECT_THAT(ok("conflicting_facts", {{"limit", 1}}).size(), 1u);
    EXPECT_EQ(call("conflicting_facts", {{"limit", -1}}).substr(0, 60),
              "error: invalid args `limit` for command `conflicting_facts`:");

    EXPECT_EQ(call("correct_fact", {{"id", added}, {"value", "   "}}),
              "error: Enter the correct value");
    const Json corrected = ok("correct_fact", {{"id", added}, {"value", "3 March"}});
    EXPECT_NE(corrected, added);
    // The page still shows the fact it corrected; a second correction of it finds it changed,
    // and nothing more is stored. Retracting an unknown fact changes nothing and is no error.
    const std::string changed =
        "error: This fact changed since it was shown. Open the memory again.";
    const int64_t rows = number("SELECT COUNT(*) FROM facts");
    EXPECT_EQ(call("correct_fact", {{"id", added}, {"value", "11 March"}}), changed);
    EXPECT_EQ(call("correct_fact", {{"id", added.get<int64_t>() + 100}, {"value", "11 March"}}),
              changed);
    EXPECT_EQ(call("retract_fact", {{"id", added.get<int64_t>() + 100}}), "ok: null");
    EXPECT_EQ(number("SELECT COUNT(*) FROM facts"), rows);
    EXPECT_EQ(
        number("SELECT COUNT(*) FROM facts WHERE status = 'active' AND key = 'ai pilot|start'"), 2);

    EXPECT_EQ(call("retract_fact", {{"id", corrected}}), "ok: null");
    EXPECT_EQ(text(fmt::format("SELECT status || ' ' || origin FROM facts WHERE id = {}",
                               corrected.get<int64_t>())),
              "retracted user");
    EXPECT_THAT(ok("conflicting_facts"), IsEmpty());
}

TEST_F(KnowledgeCommands, DatesAheadAreClampedToOneDayAndAYear) {
    // No date of these memories lies within a day; within a year both do (unless one is today).
    EXPECT_EQ(call("upcoming_dates", {{"days", 0}}), call("upcoming_dates", {{"days", 1}}));
    EXPECT_EQ(call("upcoming_dates", {{"days", -5}}), call("upcoming_dates", {{"days", 1}}));
    EXPECT_EQ(call("upcoming_dates", {{"days", 1000}}), call("upcoming_dates", {{"days", 365}}));
    EXPECT_EQ(call("upcoming_dates"), call("upcoming_dates", {{"days", nullptr}}));
    const Json year = ok("upcoming_dates", {{"days", 365}});
    ASSERT_FALSE(year.empty());
    for (const Json& date : year) {
        EXPECT_THAT(std::vector<std::string>({date["label"]}),
                    ::testing::AnyOf(ElementsAre("3 March"), ElementsAre("14 October")));
        EXPECT_TRUE(date["about"] == "mentioned" || date["about"] == "AI pilot \u00B7 start")
            << date;
    }
    EXPECT_EQ(year[0].size(), 6u);  // when, label, title, activityId, memoryId, about
}

TEST_F(KnowledgeCommands, EntitiesTheirMemoriesAndAliases) {
    ASSERT_TRUE(
        base::lock(state().store)
            ->db()
            .exec("INSERT INTO entities(kind, name, normalized, first_seen, last_seen, mentions) "
                  "VALUES ('person', '\u00C9mile Roux', '\u00E9mile roux', 0, 0, 1)"));
    struct Case {
        Json args;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {Json::object(), {}},                              // every entity, checked by count below
        {{{"query", "PRIYA"}}, {"Priya Nair"}},            // lower-cased for the store
        {{{"query", "\u00C9MILE"}}, {"\u00C9mile Roux"}},  // in every script
        {{{"query", "   "}, {"kind", "project"}}, {"Vatsalya", "AI pilot"}},
        {{{"kind", ""}, {"query", "ann"}}, {"Ann Lee"}},
        {{{"kind", "org"}}, {}},
    };
    for (const Case& c : cases) {
        const Json listed = ok("list_entities", c.args);
        if (c.args.empty())
            EXPECT_EQ(listed.size(), 5u);
        else
            EXPECT_THAT(values_of(listed, "name"), ::testing::UnorderedElementsAreArray(c.names))
                << c.args;
    }
    EXPECT_EQ(ok("list_entities", {{"limit", 5000}}).size(), 5u);
    EXPECT_EQ(ok("list_entities", {{"limit", 2}}).size(), 2u);

    const int64_t priya = entity("Priya Nair");
    const int64_t ann = entity("Ann Lee");
    const Json cards = ok("entity_memories", {{"id", priya}});
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["id"], tender_);
    EXPECT_THAT(ok("entity_memories", {{"id", priya}, {"limit", 0}}), IsEmpty());

    EXPECT_EQ(ok("set_alias", {{"entityId", priya}, {"alias", " P. Nair "}}),
              Json::array({"P. Nair"}));
    EXPECT_EQ(ok("set_alias", {{"entityId", priya}, {"alias", "!"}}), Json::array({"P. Nair"}));
    // The same normal form: the new spelling replaces the old one.
    EXPECT_EQ(ok("set_alias", {{"entityId", priya}, {"alias", "p.  NAIR"}}),
              Json::array({"p.  NAIR"}));
    // Moved to another entity, then removed through another one's call.
    EXPECT_EQ(ok("set_alias", {{"entityId", ann}, {"alias", "P. Nair"}}), Json::array({"P. Nair"}));
    EXPECT_THAT(ok("aliases_of", {{"entityId", priya}}), IsEmpty());
    EXPECT_THAT(ok("remove_alias", {{"entityId", priya}, {"alias", " p. nair "}}), IsEmpty());
    EXPECT_THAT(ok("aliases_of", {{"entityId", ann}}), IsEmpty());
}

TEST_F(KnowledgeCommands, ClosingATaskBringsTheSyncForward) {
    const Json open = ok("list_tasks");
    ASSERT_EQ(open.size(), 2u);
    const int64_t task = open[0]["id"];
    EXPECT_EQ(open[0].size(), 12u);

    struct Case {
        std::string status;
        std::string answer;
    };
    for (const Case& c : {Case{"Done", "error: unknown status"},
                          Case{"closed", "error: unknown status"}, Case{"done", "ok: null"}}) {
        *base::lock(sync::sync_requested_at()) = std::nullopt;
        const int64_t before = base::now_ms();
        EXPECT_EQ(call("set_task_status", {{"id", task}, {"status", c.status}}), c.answer)
            << c.status;
        const std::optional<int64_t> due = *base::lock(sync::sync_requested_at());
        ASSERT_TRUE(due) << c.status;
        EXPECT_GE(*due, before + sync::kSyncSoonMs);
        EXPECT_LE(*due, base::now_ms() + sync::kSyncSoonMs);
    }
    // An earlier wish stays.
    *base::lock(sync::sync_requested_at()) = 5;
    EXPECT_EQ(call("set_task_status", {{"id", task}, {"status", "dismissed"}}), "ok: null");
    EXPECT_EQ(*base::lock(sync::sync_requested_at()), std::optional<int64_t>(5));

    const Json dismissed = ok("list_tasks", {{"status", "dismissed"}});
    ASSERT_EQ(dismissed.size(), 1u);
    EXPECT_EQ(dismissed[0]["closedBy"], "you");
    EXPECT_EQ(ok("list_tasks").size(), 1u);
    EXPECT_THAT(ok("list_tasks", {{"status", "closed"}}), IsEmpty());
    EXPECT_EQ(ok("list_tasks", {{"limit", 5000}}).size(), 1u);
    EXPECT_EQ(call("set_task_status", {{"id", task}, {"status", "open"}}), "ok: null");
    EXPECT_EQ(ok("list_tasks").size(), 2u);

    // A task gone since the page listed it: nothing changes, and it is no error.
    EXPECT_EQ(call("set_task_status", {{"id", task + 100}, {"status", "done"}}), "ok: null");
    EXPECT_EQ(ok("list_tasks").size(), 2u);
    *base::lock(sync::sync_requested_at()) = std::nullopt;
}

TEST_F(KnowledgeCommands, TheDecisionsOfTheLastDays) {
    const Json decisions = ok("list_decisions");
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[0].dump(), Json({{"text", "We decided to run the AI pilot in Pune"},
                                         {"title", "AI pilot plan for Ann"},
                                         {"activityId", pilot_activity_},
                                         {"at", decisions[0]["at"]}})
                                       .dump());
    EXPECT_EQ(decisions[1]["text"], "We decided to keep the deadline on 14 October");
    EXPECT_THAT(ok("list_decisions", {{"since", base::now_ms() + 2 * 86'400'000}}), IsEmpty());
    EXPECT_EQ(ok("memory_feedback", {{"ids", {pilot_}}, {"feedback", "ignore"}}), nullptr);
    EXPECT_EQ(ok("list_decisions").size(), 1u);
}

}  // namespace
}  // namespace kv::commands
