// The organisation's records kept on this computer: written, pruned, counted, embedded and
// searched by words and by meaning, in a real encrypted store.
#include <gtest/gtest.h>

#include "json/record.h"
#include "store/knowledge_records.h"
#include "support/store_fixture.h"

namespace kv::store {
namespace {

OrgMemory record(std::string id, std::string title, std::string summary = "", int64_t created = 1,
                 std::optional<int64_t> occurred = std::nullopt, std::string kind = "memory") {
    return OrgMemory{.id = std::move(id),
                     .org_id = "acme",
                     .kind = std::move(kind),
                     .title = std::move(title),
                     .summary = std::move(summary),
                     .content = "",
                     .visibility = "org",
                     .author_name = "Bo",
                     .author_email = "bo@acme.example",
                     .created_at = created,
                     .updated_at = created,
                     .occurred_at = occurred,
                     .source = "mail"};
}

class OrgMemoryStore : public testing::StoreTest {
  protected:
    void put(const OrgMemory& r, int64_t fetched = 10) {
        ASSERT_TRUE(store().upsert_org_memory(r, fetched));
    }
    int64_t rid(const std::string& id) {
        return number("SELECT rid FROM org_memory WHERE id = '" + id + "'");
    }
    std::vector<std::string> ids(const Result<std::vector<OrgMemory>>& found) {
        EXPECT_TRUE(found) << found.error();
        std::vector<std::string> out;
        if (found)
            for (const OrgMemory& r : *found) out.push_back(r.id);
        return out;
    }
    std::vector<std::string> search(std::string_view q,
                                    std::optional<std::vector<float>> v = std::nullopt,
                                    uint32_t limit = 4) {
        std::optional<std::span<const float>> span;
        if (v) span = std::span<const float>(*v);
        return ids(store().search_org_memory(q, span, limit));
    }
};

TEST_F(OrgMemoryStore, UpsertKeepsTheRowAndDropsItsVector) {
    put(record("r1", "Atlas plan", "", 5));
    const int64_t first = rid("r1");
    ASSERT_TRUE(store().put_org_memory_vector(first, "m", std::vector<float>{1, 0}));
    OrgMemory changed = record("r1", "Atlas plan v2", "new", 99);
    changed.org_id = "other";
    put(changed, 20);
    EXPECT_EQ(rid("r1"), first);
    EXPECT_EQ(rows("SELECT org_id, title, summary, created_at, fetched_at FROM org_memory"),
              (std::vector<std::string>{"acme|Atlas plan v2|new|5|20"}));
    EXPECT_EQ(number("SELECT count(*) FROM org_memory_vectors"), 0);
    auto without = store().org_memory_without_vectors(10);
    ASSERT_TRUE(without);
    ASSERT_EQ(without->size(), 1u);
    EXPECT_EQ((*without)[0].second, "Atlas plan v2. new ");
    EXPECT_EQ(ids(store().search_org_memory("v2", std::nullopt, 4)),
              (std::vector<std::string>{"r1"}))
        << "the index follows the new text";
    EXPECT_TRUE(search("Atlas plan v2").size() == 1);
}

TEST_F(OrgMemoryStore, PruneKeepsExactlyTheNamedAndStatsCount) {
    auto empty = store().org_memory_stats();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count, 0);
    EXPECT_EQ(empty->newest_fetch, std::nullopt);
    for (int i = 1; i <= 4; ++i) put(record("r" + std::to_string(i), "Record"), 10 * i);
    ASSERT_TRUE(store().put_org_memory_vector(rid("r1"), "m", std::vector<float>{1}));
    const std::vector<std::string> keep{"r2", "r2", "r4", "unknown"};
    auto removed = store().prune_org_memory(keep);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 2);
    EXPECT_EQ(rows("SELECT id FROM org_memory ORDER BY id"),
              (std::vector<std::string>{"r2", "r4"}));
    EXPECT_EQ(number("SELECT count(*) FROM org_memory_vectors"), 0) << "the cascade";
    auto stats = store().org_memory_stats();
    EXPECT_EQ(stats->count, 2);
    EXPECT_EQ(stats->newest_fetch, 40);
    EXPECT_EQ(*store().prune_org_memory({}), 2);
    EXPECT_EQ(search("Record"), std::vector<std::string>{});
}

TEST_F(OrgMemoryStore, AVectorNeedsItsRecord) {
    EXPECT_FALSE(store().put_org_memory_vector(42, "m", std::vector<float>{1}));
    EXPECT_EQ(number("SELECT count(*) FROM org_memory_vectors"), 0);
}

TEST_F(OrgMemoryStore, WordsAllThenAnyPrefixesAndCase) {
    put(record("a", "Quarterly budget"));
    put(record("b", "Launch review"));
    put(record("c", "It's the launch day"));
    struct Case {
        std::string query;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"!!! ...", {}},
        {"budget launch", {"a", "b", "c"}},  // never together: any one term
        {"LAUNCH", {"b", "c"}},
        {"laun", {"b", "c"}},  // prefixes
        {"it's", {"c"}},       // "it" and "s"
        {"nothing", {}},
        {"\"budget\" OR x", {"a"}},  // quotes and operators are only separators and words
    };
    for (const Case& c : cases) {
        std::vector<std::string> got = search(c.query);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.found) << c.query;
    }
    EXPECT_EQ(search("launch", std::nullopt, 0), std::vector<std::string>{});
}

TEST_F(OrgMemoryStore, MeaningByTheTrueCosineFusedWithWords) {
    put(record("near", "Alpha"));
    put(record("edge", "Beta"));
    put(record("far", "Gamma"));
    put(record("both", "Delta launch"));
    // Cosine with the query (1, 0): near 1, edge 0.35 exactly, far 0.3499.
    ASSERT_TRUE(store().put_org_memory_vector(rid("near"), "m", std::vector<float>{5, 0}));
    // 7 / |(7, 17, 6, 5, 1)| = 7 / 20, exactly.
    ASSERT_TRUE(
        store().put_org_memory_vector(rid("edge"), "m", std::vector<float>{7, 17, 6, 5, 1}));
    const float f = 0.3499f;
    ASSERT_TRUE(store().put_org_memory_vector(rid("far"), "m",
                                              std::vector<float>{f, std::sqrt(1 - f * f)}));
    ASSERT_TRUE(store().put_org_memory_vector(rid("both"), "m", std::vector<float>{0.9f, 0.1f, 7}));
    // A longer stored vector counts all its values in its length.
    const std::vector<float> query{2, 0, 0, 0, 0};
    EXPECT_EQ(search("", query), (std::vector<std::string>{"near", "edge"}))
        << "both: 0.9 / |(0.9, 0.1, 7)| < 0.35";
    // Found by both rankings first.
    EXPECT_EQ(search("launch", std::vector<float>{0.9f, 0.1f, 7})[0], "both");
    const std::vector<float> shorter{1};
    EXPECT_EQ(search("", shorter), (std::vector<std::string>{"near", "edge"}))
        << "compared over the shorter length";
}

TEST_F(OrgMemoryStore, ListingByKindNewestFirstOrByQuery) {
    put(record("old", "Atlas one", "", 100, std::nullopt));
    put(record("new", "Atlas two", "", 50, 300));
    put(record("mid", "Atlas three", "", 200, std::nullopt, "task"));
    EXPECT_EQ(ids(store().org_memories(std::nullopt, "  ", 10)),
              (std::vector<std::string>{"new", "mid", "old"}));
    EXPECT_EQ(ids(store().org_memories(std::string_view("memory"), std::nullopt, 10)),
              (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(ids(store().org_memories(std::string_view("task"), std::string_view(" atlas "), 10)),
              (std::vector<std::string>{"mid"}));
    EXPECT_EQ(ids(store().org_memories(std::nullopt, std::string_view("atlas"), 2)).size(), 2u);
}

TEST(OrgMemoryJson, OccurredAtBeforeSourceAndStrictReading) {
    OrgMemory r = record("r1", "T");
    EXPECT_EQ(
        json::to_text(r),
        R"({"id":"r1","orgId":"acme","kind":"memory","title":"T","summary":"","content":"","visibility":"org",)"
        R"("authorName":"Bo","authorEmail":"bo@acme.example","createdAt":1,"updatedAt":1,"occurredAt":null,)"
        R"("source":"mail"})");
    const std::string full = json::to_text(r);
    auto without = [&](const std::string& key) {
        nlohmann::json j = nlohmann::json::parse(full);
        j.erase(key);
        return j.dump();
    };
    EXPECT_TRUE(json::from_text<OrgMemory>(without("occurredAt")));
    EXPECT_FALSE(json::from_text<OrgMemory>(without("summary")));
    nlohmann::json fraction = nlohmann::json::parse(full);
    fraction["createdAt"] = 1.5;
    EXPECT_FALSE(json::from_text<OrgMemory>(fraction.dump()));
}

}  // namespace
}  // namespace kv::store
