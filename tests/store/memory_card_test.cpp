// Memory cards: reading the card columns of a row, the JSON form both ways, and the merge into
// sessions with its boundaries.
#include "store/memory_card.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "json/text_reader.h"
#include "store/columns.h"
#include "support/memory_fixture.h"
#include "support/sample_card.h"

namespace kv {
namespace {

using store::MemoryCard;
using testing::sample_card;

class MemoryCardRows : public testing::MemoryStoreTest {
  protected:
    Result<MemoryCard> read_card(int64_t memory_id) {
        auto select = db().prepare(fmt::format(
            "SELECT {} FROM memories m JOIN activities a ON a.id = m.activity_id WHERE m.id = ?1",
            store::kCardColumns));
        EXPECT_TRUE(select);
        select->bind(1, memory_id);
        auto first = store::first_row(*select);
        if (!first) return fail(first.error());
        return store::card_from_row(*select);
    }
};

TEST_F(MemoryCardRows, ListColumnsThatAreNotArraysOfStringsReadEmpty) {
    testing::MemoryRow row;
    row.people = "[]";
    row.numbers = "";
    row.dates = "null";
    row.projects = "[\"Atlas\", 3]";
    row.organizations = "[\"Acme\"] x";
    row.decisions = "[\"ship\", \"wait\"]";
    const int64_t id = add_activity_memory({}, row);
    auto card = read_card(id);
    ASSERT_TRUE(card) << card.error();
    EXPECT_TRUE(card->people.empty());
    EXPECT_TRUE(card->numbers.empty());
    EXPECT_TRUE(card->dates.empty());
    EXPECT_TRUE(card->projects.empty());
    EXPECT_TRUE(card->organizations.empty());
    EXPECT_EQ(card->decisions, (std::vector<std::string>{"ship", "wait"}));
}

TEST_F(MemoryCardRows, FlagsRealsAndAbsentValues) {
    testing::MemoryRow row;
    row.keep = 2;
    row.pinned = 0;
    const int64_t id = add_activity_memory({}, row);
    exec(fmt::format("UPDATE memories SET confidence = 1 WHERE id = {}", id));
    auto card = read_card(id);
    ASSERT_TRUE(card) << card.error();
    EXPECT_TRUE(card->keep);
    EXPECT_FALSE(card->pinned);
    EXPECT_EQ(card->confidence, 1.0);
    EXPECT_FALSE(card->url);
    EXPECT_FALSE(card->feedback);
    EXPECT_FALSE(card->edited_at);
    EXPECT_EQ(card->sessions, 1);
    EXPECT_EQ(card->total_ms, 0);
    EXPECT_EQ(card->ids, (std::vector<int64_t>{id}));
    EXPECT_TRUE(card->facts.empty());
}

TEST_F(MemoryCardRows, AValueOfTheWrongKindNamesItsColumn) {
    const int64_t id = add_activity_memory();
    exec(fmt::format("UPDATE memories SET dropped = 'many' WHERE id = {}", id));
    auto card = read_card(id);
    ASSERT_FALSE(card);
    EXPECT_EQ(card.error(), "Invalid column type Text at index: 12, name: dropped");
}

TEST(MemoryCardJson, WritesAll31KeysInOrderWithNulls) {
    EXPECT_EQ(
        sample_card().to_json(),
        R"({"id":7,"activityId":3,"createdAt":1700000000000,"kind":"email","title":"Budget \"Q3\"",)"
        R"("summary":"Anna sent the budget.","people":["Anna"],"organizations":[],"dates":[],)"
        R"("numbers":["€12,000"],"projects":[],"decisions":["Ship it"],"keep":true,"confidence":0.5,)"
        R"("dropped":2,"model":"qwen","feedback":null,"appName":"Mail","windowTitle":"Inbox","url":null,)"
        R"("startedAt":10,"endedAt":20,"groupKey":"mail|inbox","sessions":2,"totalMs":15,"ids":[7,5],)"
        R"("pinned":false,"editedAt":null,"visibility":"","scope":"work","facts":[{"id":1,"memoryId":7,)"
        R"("subject":"Budget","attribute":"total","value":"12,000","asOf":10,"origin":"model",)"
        R"("owner":"unknown","stance":"stated","conflicts":[]}]})");
}

// A card read back from its JSON text: an object (white space around it skipped) with every
// key but feedback, url and editedAt; unknown keys are passed over; the reader's error otherwise.
Result<MemoryCard> card_from_json(std::string_view text) {
    json::TextReader in(text);
    // The record reader also takes the array form; a card is only ever an object.
    if (in.peek() != '{') return in.invalid_type(MemoryCard::json_record().expected());
    MemoryCard card;
    KV_TRY(MemoryCard::json_record().read(in, card));
    KV_TRY(in.finish());
    return card;
}

TEST(MemoryCardJson, ReadsBackWhatItWrites) {
    MemoryCard card = sample_card();
    card.feedback = "keep";
    card.url = "https://example.com/a";
    card.edited_at = 99;
    auto back = card_from_json(card.to_json());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, card);
}

// The sample card's JSON with one key's text replaced ("" removes the key and its comma).
std::string with_key(std::string_view key, std::string_view member) {
    std::string json = sample_card().to_json();
    const std::string needle = fmt::format("\"{}\":", key);
    const size_t start = json.find(needle);
    size_t end = start + needle.size();
    int depth = 0;
    for (; end < json.size(); ++end) {
        const char c = json[end];
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') {
            if (depth == 0) break;
            --depth;
        }
        if (c == ',' && depth == 0) break;
    }
    if (member.empty()) {
        if (json[end] == ',')
            ++end;
        else if (json[start - 1] == ',')
            return json.erase(start - 1, end - start + 1);
        return json.erase(start, end - start);
    }
    return json.replace(start, end - start, member);
}

TEST(MemoryCardJson, StrictReading) {
    struct Case {
        std::string json;
        std::string error;  // empty: reads
    };
    const Case cases[] = {
        {with_key("id", R"("id":7,"extra":{"deep":[1,{"x":null}]})"), ""},
        {with_key("facts", ""), "missing field `facts` at line 1 column "},
        {with_key("url", ""), ""},
        {with_key("title", R"("title":"a","title":"b")"),
         "duplicate field `title` at line 1 column "},
        {with_key("createdAt", R"("createdAt":1.5)"),
         "invalid type: floating point `1.5`, expected i64"},
        {with_key("confidence", R"("confidence":1)"), ""},
        {with_key("keep", R"("keep":1)"), "invalid type: integer `1`, expected a boolean"},
        {with_key("feedback", R"("feedback":null)"), ""},
        {with_key("kind", R"("kind":null)"), "invalid type: null, expected a string"},
        {with_key("id", R"("id":9223372036854775808)"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {with_key("ids", R"("ids":["7"])"), "invalid type: string \"7\", expected i64"},
        {"[7, 3]", "invalid type: sequence, expected struct MemoryCard"},
        {"  " + sample_card().to_json() + "\n", ""},
        {sample_card().to_json() + "x", "trailing characters"},
    };
    for (const Case& c : cases) {
        auto card = card_from_json(c.json);
        if (c.error.empty()) {
            EXPECT_TRUE(card) << c.json << "\n" << card.error();
        } else {
            ASSERT_FALSE(card) << c.json;
            EXPECT_TRUE(card.error().starts_with(c.error)) << card.error();
        }
    }
    auto one = card_from_json(with_key("confidence", R"("confidence":1)"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->confidence, 1.0);
    EXPECT_FALSE(card_from_json(with_key("url", ""))->url);
}

// ---- Sessions ------------------------------------------------------------------------------

MemoryCard card(int64_t id, int64_t start, int64_t end, std::string group = "g") {
    MemoryCard c;
    c.id = id;
    c.ids = {id};
    c.started_at = start;
    c.ended_at = end;
    c.group_key = std::move(group);
    c.title = fmt::format("title {}", id);
    c.summary = fmt::format("summary {}", id);
    return c;
}

TEST(MergeSessions, GapBoundaryAndKeys) {
    struct Case {
        const char* name;
        MemoryCard newer, older;
        size_t sessions;
    };
    const int64_t gap = store::kSessionGapMs;
    const Case cases[] = {
        {"a gap of exactly four hours merges", card(2, 100 + gap, 200 + gap), card(1, 0, 100), 1},
        {"one millisecond more does not", card(2, 101 + gap, 200 + gap), card(1, 0, 100), 2},
        {"an overlap merges", card(2, 50, 300), card(1, 0, 100), 1},
        {"keys differing in case stay apart", card(2, 200, 300, "G"), card(1, 0, 100, "g"), 2},
        {"an older card that starts later stays apart", card(2, 100, 300), card(1, 150, 160), 2},
    };
    for (const Case& c : cases) {
        auto merged = store::merge_sessions({c.newer, c.older});
        EXPECT_EQ(merged.size(), c.sessions) << c.name;
    }
    EXPECT_TRUE(store::merge_sessions({}).empty());
    auto single = store::merge_sessions({card(1, 10, 25)});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].total_ms, 15);
}

TEST(MergeSessions, ThreeMembersBecomeOneSession) {
    MemoryCard a = card(3, 1000, 1100);  // newest, span 100
    MemoryCard b = card(2, 700, 900);    // span 200, the longest
    MemoryCard c = card(1, 400, 600);    // span 200 too, older
    a.people = {"Acme Ltd"};
    b.people = {"ACME LTD", "Bob"};
    c.people = {"ÉCOLE", "école"};
    a.keep = false;
    b.keep = true;
    a.dropped = 1;
    c.dropped = 2;
    b.feedback = "ignore";
    auto merged = store::merge_sessions({a, b, c});
    ASSERT_EQ(merged.size(), 1u);
    const MemoryCard& s = merged[0];
    EXPECT_EQ(s.sessions, 3);
    EXPECT_EQ(s.ids, (std::vector<int64_t>{3, 2, 1}));
    EXPECT_EQ(s.id, 3);
    EXPECT_EQ(s.started_at, 400);
    EXPECT_EQ(s.ended_at, 1100);
    EXPECT_EQ(s.total_ms, 500);
    EXPECT_EQ(s.title, "title 2");  // of two equally long members, the newer
    EXPECT_EQ(s.summary, "summary 2");
    EXPECT_EQ(s.people, (std::vector<std::string>{"Acme Ltd", "Bob", "ÉCOLE", "école"}));
    EXPECT_TRUE(s.keep);
    EXPECT_EQ(s.dropped, 3);
    EXPECT_EQ(s.feedback, "ignore");
}

TEST(MergeSessions, NewestFeedbackWins) {
    MemoryCard a = card(2, 200, 300);
    MemoryCard b = card(1, 0, 100);
    a.feedback = "keep";
    b.feedback = "ignore";
    EXPECT_EQ(store::merge_sessions({a, b})[0].feedback, "keep");
}

// The sessions by the rule itself: each card against every session so far, in order.
std::vector<std::vector<int64_t>> sessions_by_rule(const std::vector<MemoryCard>& cards) {
    struct Session {
        std::string key;
        int64_t start;
        std::vector<int64_t> ids;
    };
    std::vector<Session> sessions;
    for (const MemoryCard& c : cards) {
        auto found = std::ranges::find_if(sessions, [&](const Session& g) {
            return g.key == c.group_key && g.start - c.ended_at <= store::kSessionGapMs &&
                   g.start >= c.started_at;
        });
        if (found == sessions.end())
            sessions.push_back({c.group_key, c.started_at, {c.id}});
        else {
            found->start = std::min(found->start, c.started_at);
            found->ids.push_back(c.id);
        }
    }
    std::vector<std::vector<int64_t>> out;
    for (const Session& g : sessions) out.push_back(g.ids);
    return out;
}

TEST(MergeSessions, NewestFirstListsGiveTheRulesSessions) {
    // Cards newest first, as the card queries give them: three keys, starts falling by up to
    // three hours, lengths up to six hours (so an older card can end after a newer one starts),
    // some starts equal.
    std::mt19937 random(26);
    for (int round = 0; round < 20; ++round) {
        std::vector<MemoryCard> cards;
        int64_t start = 1'000'000'000'000;
        for (int64_t id = 3000; id > 0; --id) {
            start -= static_cast<int64_t>(random() % 10'800'000) * (random() % 4 == 0 ? 0 : 1);
            const std::string key(1, static_cast<char>('a' + random() % 3));
            cards.push_back(
                card(id, start, start + static_cast<int64_t>(random() % 21'600'000), key));
        }
        const std::vector<std::vector<int64_t>> wanted = sessions_by_rule(cards);
        std::vector<std::vector<int64_t>> merged;
        for (const MemoryCard& s : store::merge_sessions(cards)) merged.push_back(s.ids);
        ASSERT_EQ(merged, wanted) << "round " << round;
    }
}

TEST(MemoryCardCopy, IsDeep) {
    MemoryCard original = sample_card();
    MemoryCard copy = original;
    copy.people.push_back("Bob");
    copy.facts[0].value = "changed";
    EXPECT_EQ(original.people.size(), 1u);
    EXPECT_EQ(original.facts[0].value, "12,000");
}

}  // namespace
}  // namespace kv
