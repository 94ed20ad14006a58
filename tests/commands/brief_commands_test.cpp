// The memory-gap, recap and entity-profile commands through the dispatcher, on a store that the
// memory engine filled through the stand-in llama-server: the recap and the profile stream on
// threads of their own under consecutive request ids and end with "ask-done".
#include "commands/brief_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "commands/remembered_store.h"
#include "support/child.h"
#include "support/scoped_time_zone.h"

namespace kv::commands {
namespace {

using ::testing::ElementsAre;
using testing::Json;

class BriefCommands : public testing::RememberedStore {
  protected:
    // The test's clock stands at midday of a Wednesday in mid-June, so that both memories (10
    // and 20 minutes before it) lie in the day, the week and the month that the recaps ask for,
    // whatever the hour the test runs at.
    BriefCommands() {
        now_ = testing::local_instant("2026-06-10 12:00");
        remember_both();
        base::lock(state().settings)->engine = "quobel";
    }
    void write_with(const Json& pieces) {
        configure({{"replies", Json::array({{{"pieces", pieces}}})}});
    }
    Json done(uint64_t id) {
        Json found;
        EXPECT_TRUE(testing::eventually(
            [&] {
                for (const auto& [name, payload] : events_of(id))
                    if (name == "ask-done") found = payload;
                return !found.is_null();
            },
            std::chrono::seconds(30)))
            << "no ask-done for " << id;
        return found;
    }
    std::vector<std::string> names(uint64_t id) {
        std::vector<std::string> out;
        for (const auto& [name, payload] : events_of(id)) out.push_back(name);
        return out;
    }
};

TEST_F(BriefCommands, ARecapStreamsIsStoredAndThenComesBackWhole) {
    write_with(Json::array({"You planned the AI pilot [1] ", "and the tender [2]."}));
    const uint64_t first = ok("recap", {{"ms", now_}, {"span", "day"}}).get<uint64_t>();
    const Json result = done(first);
    EXPECT_TRUE(result["error"].is_null()) << result;
    EXPECT_EQ(result["answer"], "You planned the AI pilot [1] and the tender [2].");
    EXPECT_EQ(result["sources"].size(), 2u);
    EXPECT_EQ(result["followups"], Json::array());
    EXPECT_THAT(names(first), ElementsAre("ask-token", "ask-token", "ask-done"));

    // The stored row, as one piece, under the next id.
    const uint64_t second = ok("recap", {{"ms", now_}, {"span", "day"}}).get<uint64_t>();
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(done(second)["answer"], result["answer"]);
    EXPECT_THAT(names(second), ElementsAre("ask-token", "ask-done"));
    EXPECT_EQ(events_of(second)[0].second["token"], result["answer"]);

    // Without a span the week flag chooses; any other span is the week.
    const uint64_t week = ok("recap", {{"ms", now_}, {"week", true}}).get<uint64_t>();
    EXPECT_EQ(week, second + 1);
    EXPECT_TRUE(done(week)["error"].is_null());
    EXPECT_EQ(number("SELECT COUNT(*) FROM recaps WHERE day LIKE 'week-%'"), 1);
}

TEST_F(BriefCommands, BadRecapRequests) {
    EXPECT_FALSE(call("recap", {{"span", "day"}}).starts_with("ok: "));  // no ms
    const uint64_t far =
        ok("recap", {{"ms", std::numeric_limits<int64_t>::max()}, {"span", "month"}})
            .get<uint64_t>();
    const Json result = done(far);
    EXPECT_TRUE(result["error"].is_string()) << result;
    EXPECT_EQ(result["answer"], "");
    EXPECT_THAT(names(far), ElementsAre("ask-done"));
}

TEST_F(BriefCommands, AnEntityProfileAndAnUnknownEntity) {
    write_with(Json::array({"Ann Lee runs the AI pilot [1]."}));
    const int64_t ann = number("SELECT id FROM entities WHERE name = 'Ann Lee'");
    const uint64_t id = ok("entity_profile", {{"id", ann}}).get<uint64_t>();
    const Json result = done(id);
    EXPECT_TRUE(result["error"].is_null()) << result;
    EXPECT_EQ(result["answer"], "Ann Lee runs the AI pilot [1].");
    EXPECT_EQ(text(fmt::format("SELECT profile FROM entities WHERE id = {}", ann)),
              "Ann Lee runs the AI pilot [1].");

    const uint64_t unknown =
        ok("entity_profile", {{"id", 999'999}, {"force", true}}).get<uint64_t>();
    EXPECT_EQ(unknown, id + 1);
    const Json failed = done(unknown);
    EXPECT_EQ(failed["error"], "Query returned no rows");
    EXPECT_EQ(failed["sources"], Json::array());
    EXPECT_THAT(names(unknown), ElementsAre("ask-done"));
}

TEST_F(BriefCommands, MemoryGapsAnswerAtOnce) {
    const Json gaps = ok("memory_gaps");
    ASSERT_TRUE(gaps.is_array()) << gaps;
    for (const Json& gap : gaps) {
        ASSERT_TRUE(gap.is_object());
        EXPECT_THAT(std::vector<std::string>({gap.items().begin().key()}), ElementsAre("kind"));
    }
    const int64_t memory = pilot_;
    for (int i = 0; i < 3; ++i)
        (void)number(fmt::format(
            "INSERT INTO tasks(memory_id, text, normalized, status, created_at) VALUES ({}, "
            "'Old {}', 'old {}', 'open', 1) RETURNING id",
            memory, i, i));
    const Json overdue = ok("memory_gaps");
    ASSERT_FALSE(overdue.empty());
    EXPECT_EQ(overdue[0]["kind"], "overdue");
    EXPECT_TRUE(overdue[0]["entityId"].is_null());
}

}  // namespace
}  // namespace kv::commands
