// The file search on a real encrypted store: the words of a query, the name list, the
// full-text list with its any-word retry, the meaning list with its floor, one hit per file,
// and the limit.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "store/file_index.h"
#include "store/knowledge_records.h"
#include "support/store_fixture.h"

namespace kv {
namespace {

using Chunks = std::vector<std::string>;

class FileSearchTest : public testing::StoreTest {
  protected:
    int64_t add(const std::string& path, const Chunks& chunks, int64_t mtime = 1'000) {
        auto id = store().add_document_file(path, 10, mtime, chunks, 5'000);
        EXPECT_TRUE(id) << id.error();
        return id.value_or(0);
    }
    int64_t chunk_of(const std::string& name, int ord = 0) {
        return number(
            "SELECT c.id FROM file_chunks c JOIN files f ON f.id = c.file_id WHERE f.name = '" +
            name + "' AND c.ord = " + std::to_string(ord));
    }
    std::vector<std::string> names(const std::string& query,
                                   std::optional<std::vector<float>> vector = {},
                                   uint32_t limit = 20) {
        auto hits = store().search_files(query, vector, limit);
        EXPECT_TRUE(hits) << hits.error();
        std::vector<std::string> out;
        for (const auto& hit : hits.value_or(std::vector<store::FileHit>{}))
            out.push_back(hit.name);
        return out;
    }
};

TEST(FileQueryWords, PiecesTermsAndNameTerms) {
    struct Case {
        std::string query;
        std::vector<std::string> fts, names;
    };
    const std::vector<Case> cases = {
        {"invoice 2024", {"\"invoice\"*", "\"2024\"*"}, {"invoice", "2024"}},
        {"a-b c", {"\"a\"*", "\"b\"*", "\"c\"*"}, {}},
        {"?!\" *", {}, {}},
        {"Rapport \"DÉJÀ\" OR x",
         {"\"rapport\"*", "\"déjà\"*", "\"or\"*", "\"x\"*"},
         {"rapport", "déjà"}},
    };
    for (const auto& c : cases) {
        const auto words = store::file_query_words(c.query);
        EXPECT_EQ(words.fts_terms, c.fts) << c.query;
        EXPECT_EQ(words.name_terms, c.names) << c.query;
    }
    EXPECT_EQ(store::file_name_clause(2),
              "instr(replace(replace(lower(f.name), '_', ' '), '-', ' '), ?1) > 0 AND "
              "instr(replace(replace(lower(f.name), '_', ' '), '-', ' '), ?2) > 0");
}

TEST_F(FileSearchTest, AllWordsFirstThenAnyWord) {
    add("/d/both.txt", {"the invoice for 2024 is paid"});
    add("/d/one.txt", {"an invoice without a year"});
    EXPECT_EQ(names("invoice 2024"), (std::vector<std::string>{"both.txt"}));
    const auto any = names("invoice 1999");
    EXPECT_EQ(any.size(), 2u);
    EXPECT_TRUE(names("nothingmatches").empty());
}

TEST_F(FileSearchTest, NamesMatchWithUnderscoresAndHyphensAsSpaces) {
    add("/d/Q3_budget-final.xlsx", {"numbers only"});
    add("/d/empty_budget-final.xlsx", {});  // no chunk: never found by name
    EXPECT_EQ(names("budget final"), (std::vector<std::string>{"Q3_budget-final.xlsx"}));
}

TEST_F(FileSearchTest, PunctuationAloneFindsNothing) {
    add("/d/a.txt", {"anything"});
    EXPECT_TRUE(names("?!").empty());
    EXPECT_TRUE(names("\" OR * NEAR(").empty());
    // Letters that the full-text tokenizer drops (a lone combining mark) make an empty phrase.
    EXPECT_TRUE(names("\xCD\x85").empty());
    EXPECT_TRUE(names("\xCD\x85 anything").size() == 1);
}

TEST_F(FileSearchTest, OneHitPerFileWithItsBestChunk) {
    add("/d/two.txt", {"report report report alpha", "report once"});
    auto hits = store().search_files("report", std::nullopt, 20);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].chunk_id, chunk_of("two.txt", 0));
}

TEST_F(FileSearchTest, NameHitsComeBeforeTextHitsAndBothListsAddUp) {
    add("/d/report-notes.txt", {"nothing here"}, 2'000);
    add("/d/plain.txt", {"the report is long"}, 1'000);
    add("/d/report-both.txt", {"report inside"}, 1'500);
    EXPECT_EQ(names("report"),
              (std::vector<std::string>{"report-both.txt", "report-notes.txt", "plain.txt"}));
}

// The name list against the statement it once was (every chunk joined to its file, newest
// files first, at most 20) on a fixture of more matching files than the list holds, some
// without chunks and some whose names only nearly match, in shuffled order of time.
TEST_F(FileSearchTest, NameListAsTheJoinedStatementGaveIt) {
    for (int i = 0; i < 45; ++i) {
        const int64_t mtime = 1'000 + (i * 17) % 45 * 10;
        const std::string name =
            i % 5 == 0 ? fmt::format("budge-{}.txt", i) : fmt::format("Q{}_Budget-final.txt", i);
        add("/d/" + name, i % 7 == 3 ? Chunks{} : Chunks{"numbers only", "more numbers"}, mtime);
    }
    std::vector<std::string> before;
    auto joined = store().db().prepare(
        "SELECT f.name FROM files f JOIN file_chunks c ON c.file_id = f.id AND c.ord = 0 WHERE " +
        store::file_name_clause(2) + " ORDER BY f.mtime DESC LIMIT 20");
    ASSERT_TRUE(joined) << joined.error();
    joined->bind_all("budget", "final");
    while (joined->step().value_or(false)) before.push_back(joined->text(0));
    ASSERT_EQ(before.size(), 20u);
    EXPECT_EQ(names("budget final", std::nullopt, 200), before);
}

// The full-text list against the statement it once was (every match ordered by FTS5's own
// bm25, the first rows kept on equal scores), on one-chunk files whose names match no query
// word, so that the hits are the list's first chunks in its order: texts of a few words
// weighted so that some stand in most chunks, of many lengths, and some texts several times
// over so that scores tie where the list is cut; every-word and any-word queries, prefixes.
TEST_F(FileSearchTest, TextListAsTheBm25StatementGaveIt) {
    const std::vector<std::string> vocabulary = {"ledger",  "report",  "quarter", "figures",
                                                 "invoice", "summary", "budget",  "letter",
                                                 "minutes", "agenda",  "travel",  "receipt"};
    std::mt19937 rng(11);
    std::discrete_distribution<size_t> pick({30, 20, 12, 9, 7, 5, 4, 3, 2, 2, 1, 1});
    std::vector<std::string> texts;
    for (int i = 0; i < 360; ++i) {
        if (i % 9 == 4) {
            texts.push_back(texts[static_cast<size_t>(i) / 3]);  // the same text as an earlier file
            continue;
        }
        std::string text;
        const int length = 2 + static_cast<int>(rng() % 30);
        for (int w = 0; w < length; ++w) text += (w ? " " : "") + vocabulary[pick(rng)];
        texts.push_back(text);
    }
    for (size_t i = 0; i < texts.size(); ++i)
        add(fmt::format("/d/f{}.txt", i), {texts[i]}, 1'000 + static_cast<int64_t>(i));

    auto old_list = [&](const std::string& expression, int64_t most) {
        std::vector<int64_t> ids;
        auto select = store().db().prepare(
            "SELECT rowid FROM file_chunks_fts WHERE file_chunks_fts MATCH ?1 ORDER BY "
            "bm25(file_chunks_fts) LIMIT ?2");
        EXPECT_TRUE(select) << select.error();
        if (!select) return ids;
        select->bind_all(expression, most);
        while (select->step().value_or(false)) ids.push_back(select->int64(0));
        return ids;
    };
    int cut_on_a_tie = 0;
    for (const std::string query :
         {"ledger", "ledger report", "led", "quarter figures invoice", "re",
          "travel receipt agenda minutes", "receipt nowhere", "nowhere zzz"}) {
        for (const uint32_t limit : {1u, 3u, 20u}) {
            const auto words = store::file_query_words(query);
            std::string all, any;
            for (size_t i = 0; i < words.fts_terms.size(); ++i) {
                all += (i ? " " : "") + words.fts_terms[i];
                any += (i ? " OR " : "") + words.fts_terms[i];
            }
            std::vector<int64_t> expected = old_list(all, int64_t{limit} * 6);
            if (expected.empty() && words.fts_terms.size() >= 2)
                expected = old_list(any, int64_t{limit} * 6);
            if (expected.size() > limit) expected.resize(limit);
            auto hits = store().search_files(query, std::nullopt, limit);
            ASSERT_TRUE(hits) << hits.error();
            std::vector<int64_t> got;
            for (const auto& hit : *hits) got.push_back(hit.chunk_id);
            EXPECT_EQ(got, expected) << query << " limit " << limit;

            // Whether the list's last score equals the next one's: a tie the cut has to settle.
            auto scores = store().db().prepare(
                "SELECT bm25(file_chunks_fts) FROM file_chunks_fts WHERE file_chunks_fts MATCH ?1 "
                "ORDER BY bm25(file_chunks_fts) LIMIT ?2");
            ASSERT_TRUE(scores);
            scores->bind_all(all, int64_t{limit} * 6 + 1);
            std::vector<double> values;
            while (scores->step().value_or(false)) values.push_back(scores->real(0));
            const size_t kept = static_cast<size_t>(limit) * 6;
            cut_on_a_tie += values.size() > kept && values[kept - 1] == values[kept];
        }
    }
    EXPECT_GT(cut_on_a_tie, 0);  // the fixture does test the order of equal scores
}

// Of a match found in more chunks than the list ranks, only the newest are ranked: the list is
// the old statement's over those chunks alone, ties and all, for every-word and any-word
// matches and prefixes; with room for every match it is the old statement's over all of them.
TEST_F(FileSearchTest, TextListRanksOnlyTheNewestMatches) {
    const std::vector<std::string> vocabulary = {"ledger",  "report",  "quarter",
                                                 "figures", "invoice", "summary"};
    std::mt19937 rng(5);
    std::discrete_distribution<size_t> pick({30, 20, 12, 9, 7, 5});
    std::vector<std::string> texts;
    for (int i = 0; i < 240; ++i) {
        std::string text;
        const int length = 1 + static_cast<int>(rng() % 12);
        for (int w = 0; w < length; ++w) text += (w ? " " : "") + vocabulary[pick(rng)];
        texts.push_back(i % 5 == 2 ? texts[static_cast<size_t>(i) / 2] : text);
    }
    for (size_t i = 0; i < texts.size(); ++i) add(fmt::format("/d/f{}.txt", i), {texts[i]});

    auto old_list = [&](const std::string& match, int64_t limit, int64_t newest) {
        std::vector<int64_t> ids;
        auto select = store().db().prepare(
            "SELECT rowid FROM file_chunks_fts WHERE file_chunks_fts MATCH ?1 AND rowid IN (SELECT "
            "rowid FROM "
            "file_chunks_fts WHERE file_chunks_fts MATCH ?1 ORDER BY rowid DESC LIMIT ?3) "
            "ORDER BY bm25(file_chunks_fts) LIMIT ?2");
        EXPECT_TRUE(select) << select.error();
        if (!select) return ids;
        select->bind_all(match, limit, newest);
        while (select->step().value_or(false)) ids.push_back(select->int64(0));
        return ids;
    };
    const int64_t matches =
        number("SELECT count(*) FROM file_chunks_fts WHERE file_chunks_fts MATCH '\"ledger\"*'");
    ASSERT_GT(matches, 60);
    for (const std::string match :
         {R"("ledger"*)", R"("report"* "ledger"*)", R"("invoice"* OR "summary"*)", R"("rep"*)"}) {
        for (const int64_t limit : {int64_t{1}, int64_t{6}, int64_t{40}}) {
            for (const int64_t newest :
                 {int64_t{1}, int64_t{25}, int64_t{60}, store::kRankedChunks}) {
                auto got = store::best_text_chunks(store().db(), match, limit, newest);
                ASSERT_TRUE(got) << got.error();
                EXPECT_EQ(*got, old_list(match, limit, newest))
                    << match << " limit " << limit << " newest " << newest;
            }
        }
    }
    // With room for every match, the newest-first read changes nothing.
    auto all = store::best_text_chunks(store().db(), R"("ledger"*)", 40, store::kRankedChunks);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, old_list(R"("ledger"*)", 40, matches));
    EXPECT_TRUE(store::best_text_chunks(store().db(), R"("nowhere"*)", 40, 100)->empty());
    EXPECT_TRUE(store::best_text_chunks(store().db(), R"("ledger"*)", 0, 100)->empty());
}

TEST_F(FileSearchTest, MeaningListStopsBelowTheFloor) {
    add("/d/near.txt", {"zzz"});
    add("/d/far.txt", {"yyy"});
    add("/d/farther.txt", {"xxx"});
    ASSERT_TRUE(store().put_file_vector(chunk_of("near.txt"), std::vector<float>{0.9f, 0.0f}));
    ASSERT_TRUE(store().put_file_vector(chunk_of("far.txt"), std::vector<float>{0.34f, 0.0f}));
    ASSERT_TRUE(store().put_file_vector(chunk_of("farther.txt"), std::vector<float>{0.2f, 0.0f}));
    EXPECT_EQ(names("", std::vector<float>{1.0f, 0.0f}), (std::vector<std::string>{"near.txt"}));
    // A query of another length gives no meaning list; the words still count.
    EXPECT_EQ(names("yyy", std::vector<float>{1.0f, 0.0f, 0.0f}),
              (std::vector<std::string>{"far.txt"}));
}

TEST_F(FileSearchTest, VectorsStoredAfterTheFirstSearchAreFound) {
    add("/d/a.txt", {"aaa"});
    EXPECT_TRUE(names("", std::vector<float>{1.0f, 0.0f}).empty());  // builds an empty index
    ASSERT_TRUE(store().put_file_vector(chunk_of("a.txt"), std::vector<float>{1.0f, 0.0f}));
    EXPECT_EQ(names("", std::vector<float>{1.0f, 0.0f}), (std::vector<std::string>{"a.txt"}));
}

TEST_F(FileSearchTest, DeletedChunksInTheIndexAreSkipped) {
    add("/d/gone.txt", {"aaa"});
    add("/d/kept.txt", {"bbb"});
    ASSERT_TRUE(store().put_file_vector(chunk_of("gone.txt"), std::vector<float>{1.0f, 0.0f}));
    ASSERT_TRUE(store().put_file_vector(chunk_of("kept.txt"), std::vector<float>{0.8f, 0.0f}));
    EXPECT_EQ(names("", std::vector<float>{1.0f, 0.0f}).size(), 2u);
    auto removed = store().remove_files_under("/d/gone", {});
    ASSERT_TRUE(removed);
    EXPECT_EQ(names("", std::vector<float>{1.0f, 0.0f}), (std::vector<std::string>{"kept.txt"}));
}

TEST_F(FileSearchTest, SnippetsAndTheLimit) {
    add("/d/long.txt", {"word " + std::string(995, 'x')}, 3'000);
    add("/d/b.txt", {"word b"}, 2'000);
    add("/d/c.txt", {"word c"}, 1'000);
    auto hits = store().search_files("word", std::nullopt, 1);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    auto all = store().search_files("word", std::nullopt, 20);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    for (const auto& hit : *all)
        if (hit.name == "long.txt") {
            EXPECT_EQ(hit.snippet.size(), 400u);
        }
}

}  // namespace
}  // namespace kv
