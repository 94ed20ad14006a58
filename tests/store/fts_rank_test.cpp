// kv_bm25 against FTS5's own bm25 on a real encrypted store: the same score for every row of
// every query, one-column and three-column tables, rows long enough to need several bytes for
// their length, and the refusal of a length that is not a docsize blob.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/memory_fixture.h"

namespace kv {
namespace {

class RankFunction : public testing::MemoryStoreTest {
  protected:
    // "rowid score" lines of the score for the match, in rowid order.
    std::string read(std::string_view table, std::string_view match, const std::string& score) {
        auto select = db().prepare(
            fmt::format("SELECT f.rowid, {1} FROM {0} f CROSS JOIN {0}_docsize d ON d.id = f.rowid "
                        "WHERE {0} MATCH ?1 ORDER BY f.rowid",
                        table, score));
        EXPECT_TRUE(select) << select.error();
        std::string out;
        if (!select) return out;
        select->bind(1, match);
        for (;;) {
            auto row = select->step();
            EXPECT_TRUE(row) << row.error();
            if (!row || !*row) break;
            out += fmt::format("{} {:a}\n", select->int64(0), select->real(1));
        }
        return out;
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
    // Ours and FTS5's.
    std::pair<std::string, std::string> scores(std::string_view table, std::string_view match) {
        return {read(table, match, fmt::format("kv_bm25({}, d.sz)", table)),
                read(table, match, fmt::format("bm25({})", table))};
    }
    // Ours in the form that keeps each phrase's row count between statements, and FTS5's.
    std::pair<std::string, std::string> kept_scores(std::string_view table,
                                                    std::string_view match) {
        return {read(table, match, fmt::format("kv_bm25({0}, d.sz, '{0}', ?1)", table)),
                read(table, match, fmt::format("bm25({})", table))};
    }
};

TEST_F(RankFunction, GivesBm25sScoreForEveryRow) {
    std::string long_text;
    for (int i = 0; i < 20'000; ++i) long_text += i % 97 == 0 ? "ledger " : "word ";
    std::string middling;
    for (int i = 0; i < 300; ++i) middling += i % 7 == 0 ? "quarterly report " : "figures ";
    const std::string texts[] = {"ledger",
                                 "the ledger of the quarterly report",
                                 "ledger ledger ledger report",
                                 long_text,
                                 middling,
                                 "report on sales figures",
                                 "nothing to see here"};
    int64_t at = 1;
    for (const std::string& text : texts) {
        testing::ActivityRow a;
        a.window_title = text.substr(0, 40) + " quarterly";
        a.url = "https://example.org/" + std::to_string(at);
        add_snapshot(add_activity(a), at++, text);
    }
    for (std::string_view table : {"snapshots_fts", "activities_fts"}) {
        for (std::string_view match : {R"("ledger"*)", R"("quarterly"* "report"*)",
                                       R"("quarterly"* OR "report"* OR "figures"*)", R"("report")",
                                       R"("example"* "org"*)", R"("nowhere"*)"}) {
            auto [ours, theirs] = scores(table, match);
            EXPECT_EQ(ours, theirs) << table << " " << match;
            // Twice: the second reads the counts the first kept.
            for (int run = 0; run < 2; ++run)
                EXPECT_EQ(kept_scores(table, match).first, theirs) << table << " " << match;
        }
    }
    EXPECT_FALSE(scores("snapshots_fts", R"("ledger"*)").first.empty());
}

// The kept row counts are made again after every change: a write of this connection, one not
// yet committed and then rolled back, and a write of another connection to the same file. A
// count kept too long gives every row a wrong score.
TEST_F(RankFunction, KeptRowCountsFollowEveryChange) {
    const int64_t activity = add_activity();
    for (const char* text : {"ledger report", "ledger", "report of the quarter", "quarterly"})
        add_snapshot(activity, 1, text);
    const char* matches[] = {R"("ledger"*)", R"("ledger"* OR "quarter"*)", R"("report" "ledger"*)",
                             "ledger OR report"};
    auto agree = [&](const char* step) {
        for (const char* match : matches) {
            auto [kept, theirs] = kept_scores("snapshots_fts", match);
            EXPECT_EQ(kept, theirs) << step << ": " << match;
            EXPECT_FALSE(theirs.empty()) << step << ": " << match;
        }
    };
    agree("first");
    add_snapshot(activity, 2, "ledger ledger quarterly report");
    agree("after a write");
    exec("BEGIN");
    add_snapshot(activity, 3, "ledger of the quarter");
    agree("inside a transaction");
    exec("ROLLBACK");
    agree("after the rollback");
    {
        auto other = store::Store::open_file(dir_ / "memory.db", keyring_);
        ASSERT_TRUE(other) << other.error();
        auto done = other->db().exec(
            "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES (1, 4, "
            "'ledger ledger ledger', 'h')");
        ASSERT_TRUE(done) << done.error();
    }
    agree("after another connection's write");
}

// A match widened by phrases that only count, read with the phrases to add up in the order of
// the match it stands for, scores each row as that match does, to the last bit; kv_phrase_rows
// gives the rows of the table and of each phrase.
TEST_F(RankFunction, TheChosenPhrasesAddUpToTheScoreOfTheMatchTheyStandFor) {
    const int64_t activity = add_activity();
    for (const char* text :
         {"ledger report", "ledger", "report of the quarter", "quarterly ledger figures",
          "figures figures report", "the quarter in figures", "ledger ledger quarterly report"})
        add_snapshot(activity, 1, text);
    struct Case {
        const char* whole;
        const char* widened;  // the rarer phrases, AND the others beside the rarer ones again
        const char* summed;
    };
    const Case cases[] = {
        {R"("report"* OR "ledger"* OR "figures"*)",
         R"(("figures"*) AND ("report"* OR "ledger"* OR "figures"*))", "1 2 0"},
        {R"("ledger"* OR "quarter"* OR "ledger"* OR "the"*)",
         R"(("quarter"* OR "the"*) AND ("ledger"* OR "ledger"* OR "quarter"* OR "the"*))",
         "2 0 3 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.whole);
        const std::string widened =
            read("snapshots_fts", c.widened,
                 fmt::format("kv_bm25(snapshots_fts, d.sz, 'snapshots_fts', ?1, '{}')", c.summed));
        ASSERT_FALSE(widened.empty());
        // The whole match's lines of the rows the widened one gave.
        std::map<std::string, std::string> whole_lines;
        for (const std::string& line : lines(kept_scores("snapshots_fts", c.whole).second))
            whole_lines[line.substr(0, line.find(' '))] = line + '\n';
        std::string expected;
        for (const std::string& line : lines(widened))
            expected += whole_lines[line.substr(0, line.find(' '))];
        EXPECT_EQ(widened, expected);
    }

    auto rows = db().prepare(
        "SELECT kv_phrase_rows(snapshots_fts, 'snapshots_fts', ?1) FROM snapshots_fts WHERE "
        "snapshots_fts MATCH ?1 LIMIT 1");
    ASSERT_TRUE(rows) << rows.error();
    rows->bind(1, std::string(R"("ledger"* OR "figures"* OR "nowhere"*)"));
    ASSERT_TRUE(*rows->step());
    EXPECT_EQ(rows->text(0), "7 4 3 0");

    for (auto [summed, error] : {std::pair{"3", "kv_bm25: a phrase to add up is not in the match"},
                                 {"0 x", "kv_bm25: the phrases to add up are not numbers"}}) {
        auto select = db().prepare(
            fmt::format("SELECT kv_bm25(snapshots_fts, d.sz, 'snapshots_fts', ?1, '{}') FROM "
                        "snapshots_fts f CROSS JOIN snapshots_fts_docsize d ON d.id = f.rowid "
                        "WHERE snapshots_fts MATCH ?1",
                        summed));
        ASSERT_TRUE(select) << select.error();
        select->bind(1, std::string(R"("ledger"* OR "report"*)"));
        auto row = select->step();
        ASSERT_FALSE(row) << summed;
        EXPECT_EQ(row.error(), error);
    }
}

TEST_F(RankFunction, ALengthThatIsNoDocsizeBlobIsTheStatementsError) {
    add_snapshot(add_activity(), 1, "ledger");
    for (const char* length : {"NULL", "'12'", "x'80'", "x'ffffffffffffffff'"}) {
        auto select =
            db().prepare(fmt::format("SELECT kv_bm25(snapshots_fts, {}) FROM snapshots_fts WHERE "
                                     "snapshots_fts MATCH 'ledger'",
                                     length));
        ASSERT_TRUE(select) << select.error();
        auto row = select->step();
        ASSERT_FALSE(row) << length;
        EXPECT_EQ(row.error(), "kv_bm25: not a docsize blob") << length;
    }
}

}  // namespace
}  // namespace kv
