#include "engine/ask_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ask_turn.h"
#include "json/record.h"
#include "support/sample_card.h"

namespace kv::engine {
namespace {

using testing::sample_card;

store::OrgMemory sample_org(std::optional<int64_t> occurred_at) {
    return store::OrgMemory{.id = "om-1",
                            .org_id = "org-9",
                            .kind = "decision",
                            .title = "Pricing",
                            .summary = "We keep the price.",
                            .content = "Long text",
                            .visibility = "team",
                            .author_name = "Ben",
                            .author_email = "ben@example.org",
                            .created_at = 100,
                            .updated_at = 200,
                            .occurred_at = occurred_at,
                            .source = "meeting"};
}

store::Task sample_task() {
    store::Task task;
    task.id = 4;
    task.memory_id = 7;
    task.text = "Send the deck";
    task.status = "open";
    task.created_at = 50;
    task.title = "Budget";
    task.app_name = "Mail";
    task.started_at = 10;
    task.activity_id = 3;
    return task;
}

AskSource numbered(uint64_t n) {
    AskSource source;
    source.n = n;
    return source;
}

std::vector<AskSource> one_of_each() {
    std::vector<AskSource> sources(5);
    for (size_t i = 0; i < sources.size(); ++i) sources[i].n = i + 1;
    sources[0].card = sample_card();
    sources[1].org = sample_org(std::nullopt);
    sources[2].file = store::FileHit{12,   "/home/u/a.pdf",        "a.pdf", "pdf", 99,
                                     2048, "the \u00abplan\u00bb", 5,       ""};
    sources[3].task = sample_task();
    sources[4].entity = store::Entity{9, "person", "Anna Berg", 12, 1, 2};
    return sources;
}

TEST(AskSourceJson, ACardSourceHasSixKeysInOrderFourOfThemNull) {
    AskSource source;
    source.n = 1;
    source.card = sample_card();
    EXPECT_EQ(json::to_text(source), "{\"n\":1,\"org\":null,\"card\":" + sample_card().to_json() +
                                         ",\"file\":null,\"task\":null,\"entity\":null}");
    EXPECT_EQ(sources_to_json({}), "[]");
}

TEST(AskSourceJson, EveryPayloadKindRoundTrips) {
    const std::vector<AskSource> sources = one_of_each();
    const std::string text = sources_to_json(sources);
    auto read = sources_from_json(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, sources);
    EXPECT_EQ(sources_to_json(*read), text);

    AskSource several;  // a reader keeps every payload it meets
    several.n = 3;
    several.task = sample_task();
    several.entity = store::Entity{9, "org", "Acme", 1, 1, 1};
    auto both = sources_from_json(sources_to_json({several}));
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(both->front(), several);
}

TEST(AskSourceJson, Reader) {
    const std::string task = json::to_text(sample_task());
    struct Case {
        std::string text;
        std::string error;  // empty: it reads; else a part of the refusal
        const char* why;
    };
    const Case cases[] = {
        {"[{\"n\":2}]", "", "only n"},
        {"[{\"card\":null,\"task\":null,\"n\":0}]", "", "keys in any order, null payloads"},
        {"[{\"n\":18446744073709551615}]", "", "the largest u64"},
        {"[{\"task\":" + task + "}]", "missing field `n`", "a payload without n"},
        {"[{\"n\":1,\"n\":2}]", "duplicate field `n`", "n twice"},
        {"[{\"n\":1,\"task\":null,\"task\":null}]", "duplicate field `task`",
         "a payload key twice"},
        {"[{\"n\":-1}]", "invalid value: integer `-1`, expected u64", "negative"},
        {"[{\"n\":1.5}]", "invalid type: floating point `1.5`, expected u64", "a fraction"},
        {"[{\"n\":1.0}]", "expected u64", "1.0 is no integer"},
        {"[{\"n\":1e2}]", "expected u64", "an exponent"},
        {"[{\"n\":\"1\"}]", "invalid type: string \"1\", expected u64", "a string"},
        {"[{\"n\":18446744073709551616}]", "u64", "beyond u64"},
        {"[[1,null,null,null,null,null]]", "", "an array of six"},
        {"[[1,null,null,null," + task + ",null]]", "", "an array of six with a task"},
        {"[[1,null,null,null,null]]", "invalid length 5, expected struct AskSource with 6 elements",
         "five"},
        {"[[1,null,null,null,null,null,null]]", "trailing characters", "seven"},
        {"[{\"n\":1,\"task\":{\"id\":1}}]", "missing field `memoryId`",
         "a payload that is not its record"},
        {"[{\"n\":1,\"card\":[]}]", "invalid length 0", "a card that is no card"},
        {"[{\"n\":1},{\"n\":-2}]", "integer `-2`", "a bad second source fails the list"},
        {"[null]", "expected struct AskSource", "null where a source is due"},
        {"[\"x\"]", "expected struct AskSource", "a string"},
        {"[true]", "expected struct AskSource", "a boolean"},
        {"{\"n\":1}", "expected a sequence", "a source where a list is due"},
        {"[]", "", "empty"},
        {"", "EOF", "no text"},
    };
    for (const Case& c : cases) {
        auto read = sources_from_json(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(read) << c.why << ": " << read.error();
        } else {
            ASSERT_FALSE(read) << c.why;
            EXPECT_NE(read.error().find(c.error), std::string::npos)
                << c.why << ": " << read.error();
        }
    }
    auto only_n = sources_from_json("[{\"n\":2}]");
    ASSERT_TRUE(only_n);
    EXPECT_EQ(only_n->front(), numbered(2));
    auto positional = sources_from_json("[[1,null,null,null," + task + ",null]]");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->front().task, sample_task());
}

TEST(AskSourceJson, AnExtraKeyIsReadAndDroppedOnRewrite) {
    auto read = sources_from_json(
        "[{\"x\":{\"deep\":[1,{\"n\":5}]},\"n\":4,\"entity\":null,\"why\":\"?\"}]");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(sources_to_json(*read),
              "[{\"n\":4,\"org\":null,\"card\":null,\"file\":null,\"task\":null,\"entity\":null}]");
}

TEST(OrgMemoryJson, ThirteenKeysInTheServersOrder) {
    EXPECT_EQ(json::to_text(sample_org(std::nullopt)),
              "{\"id\":\"om-1\",\"orgId\":\"org-9\",\"kind\":\"decision\",\"title\":\"Pricing\","
              "\"summary\":\"We "
              "keep the price.\",\"content\":\"Long "
              "text\",\"visibility\":\"team\",\"authorName\":\"Ben\","
              "\"authorEmail\":\"ben@example.org\",\"createdAt\":100,\"updatedAt\":200,"
              "\"occurredAt\":null,"
              "\"source\":\"meeting\"}");
    const std::string with_time = json::to_text(sample_org(150));
    EXPECT_NE(with_time.find("\"updatedAt\":200,\"occurredAt\":150,\"source\""), std::string::npos);

    const std::string full = json::to_text(sample_org(150));
    auto round = json::from_text<store::OrgMemory>(full);
    ASSERT_TRUE(round) << round.error();
    EXPECT_EQ(*round, sample_org(150));

    std::string without_time = json::to_text(sample_org(std::nullopt));
    without_time.replace(without_time.find(",\"occurredAt\":null"), 18, "");
    auto missing_time = json::from_text<store::OrgMemory>(without_time);
    ASSERT_TRUE(missing_time) << missing_time.error();
    EXPECT_EQ(*missing_time, sample_org(std::nullopt));

    auto positional = json::from_text<store::OrgMemory>(
        "[\"om-1\",\"org-9\",\"decision\",\"Pricing\",\"We keep the price.\",\"Long "
        "text\",\"team\",\"Ben\","
        "\"ben@example.org\",100,200,150,\"meeting\"]");
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(*positional, sample_org(150));

    struct Refusal {
        std::string from;
        std::string to;
        std::string error;
    };
    const Refusal refusals[] = {
        {",\"source\":\"meeting\"", "", "missing field `source`"},
        {"\"createdAt\":100", "\"createdAt\":100.5", "expected i64"},
        {"\"createdAt\":100", "\"createdAt\":100,\"createdAt\":100", "duplicate field `createdAt`"},
        {"\"title\":\"Pricing\"", "\"title\":null", "expected a string"},
        {"\"updatedAt\":200", "\"updatedAt\":9223372036854775808", "i64"},
    };
    for (const Refusal& r : refusals) {
        std::string text = full;
        text.replace(text.find(r.from), r.from.size(), r.to);
        auto read = json::from_text<store::OrgMemory>(text);
        ASSERT_FALSE(read) << text;
        EXPECT_NE(read.error().find(r.error), std::string::npos) << read.error();
    }
    auto unknown =
        json::from_text<store::OrgMemory>(full.substr(0, full.size() - 1) + ",\"rid\":3}");
    EXPECT_TRUE(unknown) << unknown.error();
}

TEST(AskResultJson, KeysInOrder) {
    AskResult result;
    result.id = 7;
    result.answer = "Anna sent it [1].";
    result.sources = {numbered(1)};
    result.sources[0].entity = store::Entity{9, "person", "Anna", 2, 1, 2};
    result.unverified = {"\u20ac12"};
    result.checked = true;
    EXPECT_EQ(json::to_text(result),
              "{\"id\":7,\"answer\":\"Anna sent it "
              "[1].\",\"sources\":[{\"n\":1,\"org\":null,\"card\":null,"
              "\"file\":null,\"task\":null,\"entity\":{\"id\":9,\"kind\":\"person\",\"name\":"
              "\"Anna\",\"mentions\":2,"
              "\"firstSeen\":1,\"lastSeen\":2}}],\"error\":null,\"followups\":[],\"unverified\":["
              "\"\u20ac12\"],"
              "\"checked\":true,\"scopeFixed\":false}");
    EXPECT_EQ(json::to_text(AskResult::failed(8, "model produced no answer")),
              "{\"id\":8,\"answer\":\"\",\"sources\":[],\"error\":\"model produced no "
              "answer\",\"followups\":[],"
              "\"unverified\":[],\"checked\":false,\"scopeFixed\":false}");
}

TEST(AskTurnJson, ObjectsOrPairsOfStrings) {
    auto pair = json::from_text<std::vector<AskTurn>>("[[\"Who is Anna?\",\"A colleague.\"]]");
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(*pair, (std::vector<AskTurn>{{"Who is Anna?", "A colleague."}}));
    auto extra = json::from_text<AskTurn>("{\"question\":\"q\",\"answer\":\"a\",\"at\":1}");
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_EQ(*extra, (AskTurn{"q", "a"}));
    auto missing = json::from_text<AskTurn>("{\"question\":\"q\"}");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing field `answer`"), std::string::npos) << missing.error();
    EXPECT_EQ(json::to_text(AskTurn{"q", "a"}), "{\"question\":\"q\",\"answer\":\"a\"}");
}

}  // namespace
}  // namespace kv::engine
