// The signals of a day on a real encrypted database: rebuilds that keep the user's decisions,
// the user's own order, one signal by id, the row reader and the JSON form.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "store/signal.h"
#include "support/memory_fixture.h"

namespace kv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kDay = "2026-03-10";

store::SignalCandidate candidate(std::string title, double score, std::string kind = "task",
                                 int64_t ref_id = 0) {
    store::SignalCandidate c;
    c.kind = std::move(kind);
    c.title = std::move(title);
    c.reason = "because";
    c.ref_id = ref_id;
    c.activity_id = 5;
    c.score = score;
    return c;
}

class SignalsTest : public MemoryStoreTest {
  protected:
    void replace(const std::vector<store::SignalCandidate>& candidates, int64_t now = 1'000) {
        auto done = store().replace_day_signals(kDay, candidates, now);
        ASSERT_TRUE(done) << done.error();
    }
    void set_state(const std::string& title, const std::string& state) {
        auto update = db().prepare("UPDATE signals SET state = ?1 WHERE title = ?2");
        ASSERT_TRUE(update);
        update->bind_all(state, title);
        ASSERT_TRUE(update->run());
    }
    // "title state rank" for each of the day's signals, in rank order.
    std::vector<std::string> day() {
        auto signals = store().signals_of_day(kDay);
        EXPECT_TRUE(signals) << signals.error();
        std::vector<std::string> out;
        for (const store::Signal& s : signals.value_or(std::vector<store::Signal>{}))
            out.push_back(fmt::format("{} {} {}", s.title, s.state, s.rank));
        return out;
    }
    int64_t id_of(const std::string& title) {
        return int_of(fmt::format("SELECT id FROM signals WHERE title = '{}'", title));
    }
};

TEST_F(SignalsTest, RebuildsKeepTheUsersRowsAndRankByStateThenScore) {
    replace({candidate("a", 0.5), candidate("b", 0.9), candidate("c", 0.1), candidate("d", 0.3),
             candidate("e", 0.2)});
    EXPECT_THAT(day(), ElementsAre("b open 1", "a open 2", "d open 3", "e open 4", "c open 5"));
    set_state("a", "pinned");
    set_state("d", "done");
    set_state("e", "noise");
    const int64_t noise_id = id_of("e");

    // b goes (open and no longer chosen); a, d and e stay; d comes back refreshed but stays done.
    auto refreshed = candidate("d", 0.95);
    refreshed.reason = "still due";
    refreshed.features = {{"due", 1.0}};
    refreshed.activity_id = 77;
    replace({candidate("f", 0.4), refreshed, candidate("a", 0.05), candidate("g", 0.6)}, 2'000);
    EXPECT_THAT(day(), ElementsAre("a pinned 1", "g open 2", "f open 3", "d done 4", "e noise 5"));

    auto d = store().signal_by_id(id_of("d"));
    ASSERT_TRUE(d && *d);
    EXPECT_EQ((*d)->reason, "still due");
    EXPECT_EQ((*d)->score, 0.95);
    EXPECT_EQ((*d)->features, (std::map<std::string, double>{{"due", 1.0}}));
    EXPECT_EQ((*d)->activity_id, 5);  // a kept row keeps its activity and creation time
    EXPECT_EQ(int_of(fmt::format("SELECT created_at FROM signals WHERE id = {}", (*d)->id)), 1'000);
    EXPECT_EQ(id_of("e"), noise_id);

    replace({});  // an empty list: the open rows go, the rest is numbered again
    EXPECT_THAT(day(), ElementsAre("a pinned 1", "d done 2", "e noise 3"));
}

TEST_F(SignalsTest, EqualCandidatesMakeOneRowAndTheLaterOneWins) {
    auto second = candidate("Send the budget", 0.8, "task", 4);
    second.reason = "second";
    replace({candidate("Send the budget", 0.2, "task", 4), second,
             candidate("Send the budget", 0.1, "task", 5)});
    auto signals = store().signals_of_day(kDay);
    ASSERT_TRUE(signals);
    ASSERT_EQ(signals->size(), 2u);  // ref_id 5 is another signal
    EXPECT_EQ(signals->front().reason, "second");
    EXPECT_EQ(signals->front().score, 0.8);
}

TEST_F(SignalsTest, OtherDaysAreNeverTouched) {
    exec(
        "INSERT INTO signals(day, kind, title, rank, created_at) VALUES ('2026-03-09', 'task', "
        "'yesterday', 1, 1)");
    replace({candidate("a", 0.5)});
    ASSERT_TRUE(store().rerank_signals(kDay, std::vector<int64_t>{id_of("yesterday"), id_of("a")}));
    EXPECT_EQ(int_of("SELECT rank FROM signals WHERE title = 'yesterday'"), 1);
    EXPECT_THAT(day(), ElementsAre("a open 2"));  // its place after the other day's id
}

TEST_F(SignalsTest, ReranksInTheUsersOrderThenTheRestInTheirOld) {
    replace({candidate("a", 0.9), candidate("b", 0.8), candidate("c", 0.7), candidate("d", 0.6)});
    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {{"c", "a"}, {"c open 1", "a open 2", "b open 3", "d open 4"}},
        {{}, {"c open 1", "a open 2", "b open 3", "d open 4"}},
        {{"d", "d", "b"},
         {"d open 2", "b open 3", "c open 4", "a open 5"}},  // d ends at its last position
    };
    for (const Case& c : cases) {
        std::vector<int64_t> ids;
        for (const std::string& title : c.given) ids.push_back(id_of(title));
        ASSERT_TRUE(store().rerank_signals(kDay, ids));
        EXPECT_EQ(day(), c.after) << ::testing::PrintToString(c.given);
    }
}

TEST_F(SignalsTest, ABadScoreOrAFailingStatementLeavesTheDayAsItWas) {
    replace({candidate("a", 0.5), candidate("b", 0.4)});
    const std::vector<std::string> before = day();
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto done = store().replace_day_signals(
            kDay, std::vector{candidate("c", 0.9), candidate("d", bad)}, 2'000);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), "signals: the score of \"d\" is not a finite number");
        EXPECT_EQ(day(), before);
    }
    exec(
        "CREATE TRIGGER refuse BEFORE UPDATE OF rank ON signals WHEN new.rank = 3 BEGIN SELECT "
        "RAISE(ABORT, 'no'); END");
    EXPECT_FALSE(store().replace_day_signals(
        kDay, std::vector{candidate("c", 0.9), candidate("d", 0.8), candidate("e", 0.7)}, 2'000));
    EXPECT_FALSE(store().rerank_signals(kDay, std::vector<int64_t>{0, 0, id_of("a")}));
    EXPECT_EQ(day(), before);
}

TEST_F(SignalsTest, FeaturesThatAreNotFiniteAreLeftOut) {
    auto c = candidate("a", 0.5);
    c.features = {{"due", 1.0},
                  {"bad", std::nan("")},
                  {"far", -std::numeric_limits<double>::infinity()},
                  {"age", 2.5}};
    replace({c});
    EXPECT_EQ(text_of("SELECT features FROM signals"), R"({"age":2.5,"due":1.0})");
    auto signals = store().signals_of_day(kDay);
    ASSERT_TRUE(signals);
    EXPECT_EQ(signals->front().features,
              (std::map<std::string, double>{{"age", 2.5}, {"due", 1.0}}));
}

TEST_F(SignalsTest, TheRowReader) {
    struct Case {
        const char* features;
        std::map<std::string, double> read;
    };
    const Case cases[] = {
        {"{}", {}},
        {"", {}},
        {"not json", {}},
        {R"({"due":1.0})", {{"due", 1.0}}},
        {R"({"due":1,"x":-2e-3})", {{"due", 1.0}, {"x", -0.002}}},
        {R"({"due":null,"x":1})", {}},  // one null empties the map, the row still reads
        {R"([1])", {}},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM signals");
        auto insert = db().prepare(
            "INSERT INTO signals(day, kind, title, score, features, created_at) VALUES (?1, "
            "'date', 't', 2, ?2, 1)");
        ASSERT_TRUE(insert);
        insert->bind_all(kDay, c.features);
        ASSERT_TRUE(insert->run());
        auto signals = store().signals_of_day(kDay);
        ASSERT_TRUE(signals) << c.features << ": " << signals.error();
        ASSERT_EQ(signals->size(), 1u);
        EXPECT_EQ(signals->front().features, c.read) << c.features;
        EXPECT_EQ(signals->front().score, 2.0);  // an integer score reads as its value
    }
    EXPECT_THAT(*store().signals_of_day("2026-01-01"), IsEmpty());
    auto none = store().signal_by_id(999);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    exec("UPDATE signals SET title = x'41'");
    auto bad = store().signals_of_day(kDay);
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error(), ::testing::HasSubstr("Invalid column type Blob at index: 5"));
}

TEST(SignalJson, KeysInOrderAndRoundTrip) {
    store::Signal s;
    s.id = 3;
    s.day = kDay;
    s.kind = "task";
    s.ref_id = 9;
    s.activity_id = 4;
    s.title = "Send";
    s.reason = "due";
    s.score = 0.25;
    s.rank = 1;
    s.state = "pinned";
    s.features = {{"due", 1.0}, {"bad", std::nan("")}};
    const std::string text = json::to_text(s);
    EXPECT_EQ(
        text,
        R"({"id":3,"day":"2026-03-10","kind":"task","refId":9,"activityId":4,"title":"Send","reason":"due",)"
        R"("score":0.25,"rank":1,"state":"pinned","features":{"due":1.0}})");
    auto read = json::from_text<store::Signal>(text);
    ASSERT_TRUE(read) << read.error();
    s.features.erase("bad");
    EXPECT_EQ(*read, s);
    s.score = std::nan("");
    EXPECT_FALSE(json::from_text<store::Signal>(json::to_text(s)));  // written as null, refused
}

}  // namespace
}  // namespace kv::testing
