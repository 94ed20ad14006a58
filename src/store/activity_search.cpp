#include "store/activity_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "json/record.h"
#include "store/columns.h"
#include "store/fts_rank.h"
#include "store/memory_search.h"
#include "store/store.h"
#include "store/time_bound.h"
#include "store/words.h"

namespace kv::store {
namespace {

// Marker U+0001 before a matched term, U+0002 after it, "…" for cut text, at most 18 tokens.
const std::string kSnippetArguments = fmt::format("char({}), char({}), '…', 18", 1, 2);

// Each table gives at most this many of its best rows.
constexpr size_t kRankedRows = 500;

using RankedRow = BestRows::Row;

// The best kRankedRows rows of a full-text table for the match, best (lowest score) first:
// every row the match finds is scored by the table's bm25 (times `weight`), as ORDER BY
// bm25(table) LIMIT 500 would, but the row lengths come in one pass over the docsize table
// (store/fts_rank.h) and a heap keeps the best rows, so no sorter holds every match.
Result<std::vector<RankedRow>> best_rows(Connection& db, std::string_view table,
                                         std::string_view match, double weight) {
    Statement select =
        KV_TRY(db.prepare(fmt::format("SELECT f.rowid, kv_bm25({0}, d.sz, '{0}', ?1) FROM {0} f "
                                      "CROSS JOIN {0}_docsize d ON d.id = f.rowid\n"
                                      "             WHERE {0} MATCH ?1",
                                      table)));
    select.bind(1, match);
    BestRows best(kRankedRows);
    while (KV_TRY(select.step()))
        best.add(KV_TRY(read_real(select, 1)) * weight, KV_TRY(read_int64(select, 0)));
    return best.take();
}

}  // namespace

void write_json(json::Writer& w, const ActivityHit& hit) {
    w.begin_object();
    json::member(w, "activity", hit.activity);
    json::member(w, "snippet", hit.snippet);
    w.end_object();
}

void keep_best_hit(HitMap& hits, int64_t activity_id, double score, HitSource source) {
    auto [entry, inserted] =
        hits.try_emplace(activity_id, std::numeric_limits<double>::max(), HitSource{});
    if (score < entry->second.first) entry->second = {score, source};
}

Result<std::vector<ActivityHit>> ActivityStore::search_activities(std::string_view query,
                                                                  uint32_t limit) {
    const std::vector<std::string> terms = fts_terms(query);
    if (terms.empty()) return std::vector<ActivityHit>();
    const TimeBound bound(db_);
    std::vector<ActivityHit> hits = KV_TRY(match_activities(all_terms(terms), limit));
    if (hits.empty() && terms.size() >= 2) return match_activities(any_term(terms), limit);
    return hits;
}

// Every match is ranked, however old, and the best 500 rows of each table are kept. The
// snippets are made only for the hits answered: a snippet reads its row's whole text, and a
// word found in every snapshot would otherwise make one for each of the 500 best rows.
Result<std::vector<ActivityHit>> ActivityStore::match_activities(std::string_view match,
                                                                 uint32_t limit) {
    HitMap hits;
    const std::vector<RankedRow> snapshot_rows =
        KV_TRY(best_rows(db_, "snapshots_fts", match, 1.0));
    Statement activity_of = KV_TRY(db_.prepare("SELECT activity_id FROM snapshots WHERE id = ?1"));
    for (const RankedRow& row : snapshot_rows) {
        activity_of.reset();
        activity_of.bind(1, row.rowid);
        if (!KV_TRY(activity_of.step())) continue;
        keep_best_hit(hits, KV_TRY(read_int64(activity_of, 0)), row.score,
                      HitSource{row.rowid, false});
    }
    // A match in the activity's own fields counts twice as strongly as one in its text.
    const std::vector<RankedRow> field_rows = KV_TRY(best_rows(db_, "activities_fts", match, 2.0));
    for (const RankedRow& row : field_rows)
        keep_best_hit(hits, row.rowid, row.score, HitSource{row.rowid, true});

    std::vector<std::pair<int64_t, std::pair<double, HitSource>>> ranked(hits.begin(), hits.end());
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    if (ranked.size() > limit) ranked.resize(limit);

    Statement read_activity = KV_TRY(
        db_.prepare(fmt::format("SELECT {} FROM activities a WHERE a.id = ?1", kActivityColumns)));
    Statement snapshot_snippet =
        KV_TRY(db_.prepare(fmt::format("SELECT snippet(snapshots_fts, 0, {}) FROM snapshots_fts "
                                       "WHERE snapshots_fts MATCH ?1 AND rowid = ?2",
                                       kSnippetArguments)));
    Statement fields_snippet =
        KV_TRY(db_.prepare(fmt::format("SELECT snippet(activities_fts, -1, {}) FROM activities_fts "
                                       "WHERE activities_fts MATCH ?1 AND rowid = ?2",
                                       kSnippetArguments)));
    // The match's terms without their prefix star (the terms of fts_terms end in `"*`, and a
    // word holds no quote).
    std::string whole_words(match);
    for (size_t at = whole_words.find("\"*"); at != std::string::npos;
         at = whole_words.find("\"*", at + 1))
        whole_words.erase(at + 1, 1);
    std::vector<ActivityHit> found;
    for (auto& [id, entry] : ranked) {
        read_activity.reset();
        read_activity.bind(1, id);
        if (!KV_TRY(read_activity.step())) continue;
        ActivityItem item = KV_TRY(activity_from_row(read_activity));
        Statement& snippet = entry.second.fields ? fields_snippet : snapshot_snippet;
        std::string text;
        // The whole words first: a prefix term reads the doclists of every word it begins, for
        // the whole table, where a whole word seeks to the one row. Only a row that matched
        // through a longer word needs the prefix form.
        for (std::string_view form : {std::string_view(whole_words), match}) {
            snippet.reset();
            snippet.bind(1, form);
            snippet.bind(2, entry.second.rowid);
            if (KV_TRY(snippet.step())) {
                text = KV_TRY(read_text(snippet, 0));
                break;
            }
        }
        found.push_back(ActivityHit{std::move(item), std::move(text)});
    }
    return found;
}

}  // namespace kv::store
