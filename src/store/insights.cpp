// People gone quiet, people without outcomes, and the sentences of the insights: project time
// against the week before, facts that took a new value, dates coming up, people gone quiet.
#include "store/insights.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/local_days.h"
#include "store/columns.h"
#include "store/fact_dates.h"
#include "store/local_day_function.h"
#include "store/memory_card.h"
#include "store/memory_queries.h"
#include "store/neighbour_rows.h"
#include "store/store.h"

namespace kv::store {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kWeekMs = 7 * kDayMs;

// Minutes as hours with one decimal (a tie to the even digit), then "h": 90 gives "1.5h".
std::string hours(int64_t minutes) {
    return fmt::format("{:.1f}h", static_cast<double>(minutes) / 60.0);
}

Status project_sentences(Connection& db, int64_t now, std::vector<std::string>& out) {
    // From the window's activities to idx_memories_projects, which holds only the memories that
    // name a project, with every memory column used here.
    Statement select = KV_TRY(db.prepare(
        fmt::format("SELECT m.projects, a.started_at, a.ended_at FROM activities a CROSS JOIN "
                    "memories m INDEXED BY "
                    "idx_memories_projects ON m.activity_id = a.id\n"
                    "             WHERE a.started_at >= ?1 AND m.projects != '[]' AND {}",
                    kKeptCondition)));
    select.bind(1, now - 2 * kWeekMs);
    std::unordered_map<std::string, int64_t> this_week, week_before;
    while (KV_TRY(select.step())) {
        const std::vector<std::string> projects = KV_TRY(json_list_column(select, 0));
        const int64_t started_at = KV_TRY(read_int64(select, 1));
        const int64_t ended_at = KV_TRY(read_int64(select, 2));
        int64_t minutes = (ended_at - started_at) / 60'000;
        if (minutes < 2) minutes = 1;  // every memory counts at least one minute
        auto& week = started_at < now - kWeekMs ? week_before : this_week;
        for (const std::string& project : projects) week[project] += minutes;
    }
    std::vector<std::pair<std::string, int64_t>> ranked(this_week.begin(), this_week.end());
    std::ranges::stable_sort(ranked,
                             [](const auto& a, const auto& b) { return a.second > b.second; });
    // Only the three with most time this week are looked at, skipped ones included.
    for (size_t i = 0; i < ranked.size() && i < 3; ++i) {
        const auto& [project, cur] = ranked[i];
        if (cur < 30) continue;
        const auto before = week_before.find(project);
        const int64_t prev = before == week_before.end() ? 0 : before->second;
        if (prev == 0) {
            out.push_back(
                fmt::format("{}: {} this week, nothing the week before.", project, hours(cur)));
        } else if (prev * 3 / 2 < cur || cur * 3 / 2 < prev) {
            out.push_back(fmt::format("{}: {} this week, {} the week before.", project, hours(cur),
                                      hours(prev)));
        }
    }
    return ok();
}

Status changed_fact_sentences(Connection& db, int64_t now, std::vector<std::string>& out) {
    Statement select =
        KV_TRY(db.prepare("SELECT f.subject, f.attribute, f.value, o.value FROM facts f JOIN facts "
                          "o ON o.key = f.key AND o.id != f.id AND "
                          "o.as_of < f.as_of AND lower(trim(o.value)) != lower(trim(f.value))\n"
                          "             WHERE f.status = 'active' AND o.status = 'active' AND "
                          "f.as_of >= ?1 ORDER BY f.as_of DESC LIMIT 4"));
    select.bind(1, now - kWeekMs);
    while (KV_TRY(select.step())) {
        const std::string subject = KV_TRY(read_text(select, 0));
        const std::string attribute = KV_TRY(read_text(select, 1));
        const std::string newer = KV_TRY(read_text(select, 2));
        const std::string older = KV_TRY(read_text(select, 3));
        out.push_back(fmt::format("{} {} changed: {} → {}.", subject, attribute, older, newer));
    }
    return ok();
}

// "today", "tomorrow" or "in {} days", by calendar days from today's local day.
std::string when_text(int64_t when, int64_t now) {
    const int64_t days = local_day_number(when) - local_day_number(now);
    if (days < 1) return "today";
    if (days == 1) return "tomorrow";
    return fmt::format("in {} days", days);
}

Status quiet_people_sentences(Connection& db, int64_t now, std::vector<std::string>& out) {
    // Left to itself the planner starts from the people and reads every memory and activity row
    // that ever named one, twice. Here both halves start from the window's activities and take
    // only index entries: the activities' ids, sorted, give their memories from the activity
    // index, and those memories' ids, sorted, give their entities, so each index is read in its
    // own order rather than a page at random per row. (LIMIT -1, no limit, keeps the ORDER BY,
    // which SQLite drops from a joined subquery without one.) The people named since the window
    // are gathered once, not asked per person. Of equal counts the newer person comes first, as
    // this list always had it.
    Statement select =
        KV_TRY(db.prepare("WITH earlier_activities AS MATERIALIZED (SELECT id, started_at FROM "
                          "activities WHERE started_at >= ?1 AND "
                          "started_at < ?2 ORDER BY id LIMIT -1),\n"
                          "             earlier AS MATERIALIZED (SELECT m.id, w.started_at FROM "
                          "earlier_activities w CROSS JOIN memories m "
                          "ON m.activity_id = w.id ORDER BY m.id LIMIT -1),\n"
                          "             later_activities AS MATERIALIZED (SELECT id FROM "
                          "activities WHERE started_at >= ?2 ORDER BY id "
                          "LIMIT -1),\n"
                          "             later AS MATERIALIZED (SELECT m.id FROM later_activities w "
                          "CROSS JOIN memories m ON m.activity_id = "
                          "w.id ORDER BY m.id LIMIT -1)\n"
                          "             SELECT e.name, COUNT(*) c, MAX(w.started_at) FROM earlier "
                          "w CROSS JOIN memory_entities me ON "
                          "me.memory_id = w.id CROSS JOIN entities e ON e.id = me.entity_id\n"
                          "             WHERE e.kind = 'person' GROUP BY e.id HAVING c >= 3\n"
                          "             AND e.id NOT IN (SELECT me2.entity_id FROM later w2 CROSS "
                          "JOIN memory_entities me2 ON me2.memory_id "
                          "= w2.id)\n"
                          "             ORDER BY c DESC, e.id DESC LIMIT 3"));
    select.bind_all(now - 4 * kWeekMs, now - kWeekMs);
    while (KV_TRY(select.step())) {
        const std::string name = KV_TRY(read_text(select, 0));
        const int64_t count = KV_TRY(read_int64(select, 1));
        const int64_t latest = KV_TRY(read_int64(select, 2));
        out.push_back(fmt::format("{} came up {} times in the weeks before, nothing since {}.",
                                  name, count, base::local_day(latest)));
    }
    return ok();
}

}  // namespace

const json::Record<MemoryGap>& MemoryGap::json_record() {
    static const std::array fields{
        json::field<&MemoryGap::kind>("kind"),
        json::field<&MemoryGap::text>("text"),
        json::field<&MemoryGap::entity_id>("entityId"),
        json::field<&MemoryGap::question>("question"),
    };
    static const json::Record<MemoryGap> record("MemoryGap", fields);
    return record;
}

Result<std::vector<PersonRow>> InsightStore::fading_people(int64_t now, uint32_t limit) {
    Statement select =
        KV_TRY(db_.prepare("SELECT id, name, last_seen FROM entities WHERE kind = 'person' AND "
                           "mentions >= 4 AND last_seen < ?1 AND "
                           "last_seen > ?2 ORDER BY mentions DESC LIMIT ?3"));
    // Last seen between 60 and 14 days ago, both bounds excluded.
    select.bind_all(now - 14 * kDayMs, now - 60 * kDayMs, int64_t{limit});
    return read_rows<PersonRow>(select, person_from_row);
}

Result<std::vector<MemoryGap>> InsightStore::people_without_outcomes(int64_t now) {
    // An outcome is a task, an active fact or a decision of one of the person's kept memories.
    // The joins run from the week's activities (CROSS JOIN keeps that order): left to itself the
    // planner starts from the people and reads every memory that ever named one. The memories
    // come from idx_memories_window, which holds every column used here, so no row is read.
    Statement select = KV_TRY(db_.prepare(fmt::format(
        "SELECT e.id, e.name, COUNT(DISTINCT m.id) c,\n"
        "             SUM(EXISTS (SELECT 1 FROM tasks t WHERE t.memory_id = m.id))\n"
        "             + SUM(EXISTS (SELECT 1 FROM facts f WHERE f.memory_id = m.id AND f.status = "
        "'active'))\n"
        "             + SUM(m.decisions != '[]') outcomes\n"
        "             FROM activities a CROSS JOIN memories m INDEXED BY idx_memories_window ON "
        "m.activity_id = a.id CROSS JOIN memory_entities me "
        "ON me.memory_id = m.id CROSS JOIN entities e ON e.id = me.entity_id\n"
        "             WHERE e.kind = 'person' AND a.started_at >= ?1 AND {}\n"
        "             GROUP BY e.id HAVING c >= 3 AND outcomes = 0 ORDER BY c DESC LIMIT 5",
        kKeptCondition)));
    select.bind(1, now - kWeekMs);
    const std::vector<PersonRow> people = KV_TRY(read_rows<PersonRow>(select, person_from_row));
    std::vector<MemoryGap> gaps;
    for (const PersonRow& person : people) {
        gaps.push_back(
            {"person",
             fmt::format(
                 "{} came up {} times this week, but nothing is written down: no decision, task or "
                 "fact.",
                 person.name, person.value),
             person.id,
             fmt::format("What did I discuss with {} this week and what is still open?",
                         person.name)});
    }
    return gaps;
}

Result<std::vector<std::string>> InsightStore::insights(int64_t now) {
    std::vector<std::string> sentences;
    KV_TRY(project_sentences(db_, now, sentences));
    KV_TRY(changed_fact_sentences(db_, now, sentences));
    const std::vector<UpcomingDate> upcoming = KV_TRY(self().upcoming_dates(now, 3));
    for (size_t i = 0; i < upcoming.size() && i < 3; ++i) {
        const UpcomingDate& date = upcoming[i];
        const std::string& name = date.about == kMentioned ? date.label : date.about;
        sentences.push_back(fmt::format("{} {}: {}.", name, when_text(date.when, now), date.title));
    }
    KV_TRY(quiet_people_sentences(db_, now, sentences));
    if (sentences.size() > kInsightLimit) sentences.resize(kInsightLimit);
    return sentences;
}

}  // namespace kv::store
