#include "store/activity_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "json/record.h"
#include "store/columns.h"
#include "store/memory_search.h"
#include "store/store.h"
#include "store/words.h"

namespace kv::store {
namespace {

// Marker U+0001 before a matched term, U+0002 after it, "…" for cut text, at most 18 tokens.
const std::string SNIPPET_ARGUMENTS = fmt::format("char({}), char({}), '…', 18", 1, 2);

// The smallest rowid among the newest kRankedRows rows that match: 0 when fewer match.
constexpr int64_t kRankedRows = 5'000;
Result<int64_t> ranking_floor(Connection& db, std::string_view table, std::string_view match) {
    Statement floor = KV_TRY(db.prepare(fmt::format(
        "SELECT rowid FROM {0} WHERE {0} MATCH ?1 ORDER BY rowid DESC LIMIT 1 OFFSET {1}", table, kRankedRows - 1)));
    floor.bind(1, match);
    if (!KV_TRY(floor.step())) return int64_t{0};
    return read_int64(floor, 0);
}

Status collect_hits(Statement& select, std::string_view match, bool fields, HitMap& hits) {
    select.bind(1, match);
    while (KV_TRY(select.step())) {
        const int64_t id = KV_TRY(read_int64(select, 0));
        const double score = KV_TRY(read_real(select, 1));
        const int64_t rowid = KV_TRY(read_int64(select, 2));
        keep_best_hit(hits, id, score, HitSource{rowid, fields});
    }
    return ok();
}

}  // namespace

void write_json(json::Writer& w, const ActivityHit& hit) {
    w.begin_object();
    json::member(w, "activity", hit.activity);
    json::member(w, "snippet", hit.snippet);
    w.end_object();
}

void keep_best_hit(HitMap& hits, int64_t activity_id, double score, HitSource source) {
    auto [entry, inserted] = hits.try_emplace(activity_id, std::numeric_limits<double>::max(), HitSource{});
    if (score < entry->second.first) entry->second = {score, source};
}

Result<std::vector<ActivityHit>> Store::search_activities(std::string_view query, uint32_t limit) {
    const std::vector<std::string> terms = fts_terms(query);
    if (terms.empty()) return std::vector<ActivityHit>();
    std::vector<ActivityHit> hits = KV_TRY(match_activities(all_terms(terms), limit));
    if (hits.empty() && terms.size() >= 2) return match_activities(any_term(terms), limit);
    return hits;
}

// The hits are ranked first and the snippets made only for the ones answered: a snippet reads
// its row's whole text, and a word found in every snapshot would otherwise make one for each
// of the 500 best rows (and the sort for every row that matched). Ranking itself is bounded
// too: only the newest 5,000 rows that match are scored, so a word that stands in most of a
// long-used database ranks among its recent rows (for fewer matches nothing changes).
Result<std::vector<ActivityHit>> Store::match_activities(std::string_view match, uint32_t limit) {
    HitMap hits;
    Statement snapshots = KV_TRY(db_.prepare(
        "SELECT s.activity_id, ranked.score, ranked.id\n"
        "             FROM (SELECT rowid AS id, bm25(snapshots_fts) AS score FROM snapshots_fts\n"
        "                   WHERE snapshots_fts MATCH ?1 AND rowid >= ?2 ORDER BY rank LIMIT 500) ranked\n"
        "             JOIN snapshots s ON s.id = ranked.id"));
    snapshots.bind(2, KV_TRY(ranking_floor(db_, "snapshots_fts", match)));
    KV_TRY(collect_hits(snapshots, match, false, hits));
    // A match in the activity's own fields counts twice as strongly as one in its text.
    Statement fields = KV_TRY(db_.prepare(
        "SELECT rowid, bm25(activities_fts) * 2.0, rowid FROM activities_fts\n"
        "             WHERE activities_fts MATCH ?1 AND rowid >= ?2 ORDER BY rank LIMIT 500"));
    fields.bind(2, KV_TRY(ranking_floor(db_, "activities_fts", match)));
    KV_TRY(collect_hits(fields, match, true, hits));

    std::vector<std::pair<int64_t, std::pair<double, HitSource>>> ranked(hits.begin(), hits.end());
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    if (ranked.size() > limit) ranked.resize(limit);

    Statement read_activity = KV_TRY(db_.prepare(fmt::format("SELECT {} FROM activities a WHERE a.id = ?1", ACTIVITY_COLUMNS)));
    Statement snapshot_snippet = KV_TRY(db_.prepare(fmt::format(
        "SELECT snippet(snapshots_fts, 0, {}) FROM snapshots_fts WHERE snapshots_fts MATCH ?1 AND rowid = ?2",
        SNIPPET_ARGUMENTS)));
    Statement fields_snippet = KV_TRY(db_.prepare(fmt::format(
        "SELECT snippet(activities_fts, -1, {}) FROM activities_fts WHERE activities_fts MATCH ?1 AND rowid = ?2",
        SNIPPET_ARGUMENTS)));
    // The match's terms without their prefix star (the terms of fts_terms end in `"*`, and a
    // word holds no quote).
    std::string whole_words(match);
    for (size_t at = whole_words.find("\"*"); at != std::string::npos; at = whole_words.find("\"*", at + 1))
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
