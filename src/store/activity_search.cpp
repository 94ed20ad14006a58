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

Status collect_hits(Statement& select, std::string_view match, HitMap& hits) {
    select.bind(1, match);
    while (KV_TRY(select.step())) {
        const int64_t id = KV_TRY(read_int64(select, 0));
        const double score = KV_TRY(read_real(select, 1));
        std::string snippet = KV_TRY(read_text(select, 2));
        keep_best_hit(hits, id, score, std::move(snippet));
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

void keep_best_hit(HitMap& hits, int64_t activity_id, double score, std::string snippet) {
    auto [entry, inserted] =
        hits.try_emplace(activity_id, std::numeric_limits<double>::max(), std::string());
    if (score < entry->second.first) entry->second = {score, std::move(snippet)};
}

Result<std::vector<ActivityHit>> Store::search_activities(std::string_view query, uint32_t limit) {
    const std::vector<std::string> terms = fts_terms(query);
    if (terms.empty()) return std::vector<ActivityHit>();
    std::vector<ActivityHit> hits = KV_TRY(match_activities(all_terms(terms), limit));
    if (hits.empty() && terms.size() >= 2) return match_activities(any_term(terms), limit);
    return hits;
}

Result<std::vector<ActivityHit>> Store::match_activities(std::string_view match, uint32_t limit) {
    HitMap hits;
    Statement snapshots = KV_TRY(db_.prepare(fmt::format(
        "SELECT s.activity_id, bm25(snapshots_fts), snippet(snapshots_fts, 0, {})\n"
        "             FROM snapshots_fts JOIN snapshots s ON s.id = snapshots_fts.rowid\n"
        "             WHERE snapshots_fts MATCH ?1 ORDER BY bm25(snapshots_fts) LIMIT 500",
        SNIPPET_ARGUMENTS)));
    KV_TRY(collect_hits(snapshots, match, hits));
    // A match in the activity's own fields counts twice as strongly as one in its text.
    Statement fields = KV_TRY(db_.prepare(fmt::format(
        "SELECT rowid, bm25(activities_fts) * 2.0, snippet(activities_fts, -1, {})\n"
        "             FROM activities_fts WHERE activities_fts MATCH ?1 ORDER BY bm25(activities_fts) LIMIT 500",
        SNIPPET_ARGUMENTS)));
    KV_TRY(collect_hits(fields, match, hits));

    std::vector<std::pair<int64_t, std::pair<double, std::string>>> ranked(hits.begin(), hits.end());
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    if (ranked.size() > limit) ranked.resize(limit);

    Statement read_activity = KV_TRY(db_.prepare(fmt::format("SELECT {} FROM activities a WHERE a.id = ?1", ACTIVITY_COLUMNS)));
    std::vector<ActivityHit> found;
    for (auto& [id, entry] : ranked) {
        read_activity.reset();
        read_activity.bind(1, id);
        if (!KV_TRY(read_activity.step())) continue;
        found.push_back(ActivityHit{KV_TRY(activity_from_row(read_activity)), std::move(entry.second)});
    }
    return found;
}

}  // namespace kv::store
