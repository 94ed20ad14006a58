// The Explore figures: seventeen statements under one Store lock, the day series through the
// local-day function, places and categories totalled in memory.
#include "store/explore.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "json/writer.h"
#include "store/columns.h"
#include "store/figure_queries.h"
#include "store/memory_queries.h"
#include "store/neighbour_rows.h"
#include "store/places.h"
#include "store/store.h"

namespace kv::store {
namespace {

// The keep filter as a literal, so that the statements below stay constants of the source.
#define KV_KEPT "((m.keep = 1 AND m.feedback IS NOT 'ignore') OR m.feedback = 'keep')"
static_assert(std::string_view(KV_KEPT) == kKeptCondition);

constexpr OwnStatement kMemoriesPerDay =
    "SELECT local_day_start(a.started_at) d, COUNT(*) FROM memories m JOIN activities a ON a.id = "
    "m.activity_id "
    "WHERE a.started_at >= ?1 AND " KV_KEPT " GROUP BY d ORDER BY d";
constexpr OwnStatement kMinutesPerDay =
    "SELECT local_day_start(started_at) d, SUM(ended_at - started_at) / 60000 FROM activities "
    "WHERE started_at >= ?1 "
    "GROUP BY d ORDER BY d";

struct Count {
    int64_t ExploreFigures::*field;
    OwnStatement statement;
};

constexpr Count kCounts[] = {
    {&ExploreFigures::facts, "SELECT COUNT(*) FROM facts WHERE status = 'active'"},
    {&ExploreFigures::conflicts,
     "SELECT COUNT(*) FROM (SELECT key FROM facts WHERE status = 'active' GROUP BY key HAVING "
     "COUNT(DISTINCT "
     "lower(trim(value))) > 1)"},
    {&ExploreFigures::tasks_open, "SELECT COUNT(*) FROM tasks WHERE status = 'open'"},
    {&ExploreFigures::tasks_done, "SELECT COUNT(*) FROM tasks WHERE status = 'done'"},
    {&ExploreFigures::files, "SELECT COUNT(*) FROM files"},
    {&ExploreFigures::meetings, "SELECT COUNT(*) FROM meetings WHERE status = 'done'"},
    {&ExploreFigures::memories, "SELECT COUNT(*) FROM memories"},
    {&ExploreFigures::kept, "SELECT COUNT(*) FROM memories m WHERE " KV_KEPT},
    {&ExploreFigures::pinned, "SELECT COUNT(*) FROM memories WHERE pinned = 1"},
    {&ExploreFigures::edited, "SELECT COUNT(*) FROM memories WHERE edited_at IS NOT NULL"},
};

#undef KV_KEPT

std::vector<Tally> most_first(const std::unordered_map<std::string, int64_t>& totals) {
    std::vector<Tally> ranked(totals.begin(), totals.end());
    std::ranges::sort(ranked, [](const Tally& a, const Tally& b) { return a.second > b.second; });
    return ranked;
}

Status places_and_categories(Connection& db, int64_t since, ExploreFigures& figures) {
    Statement select =
        KV_TRY(db.prepare("SELECT app_name, url, SUM(ended_at - started_at) / 60000 m FROM "
                          "activities WHERE started_at >= ?1 GROUP BY "
                          "app_name, url"));
    select.bind(1, since);
    std::unordered_map<std::string, int64_t> places, categories;
    while (KV_TRY(select.step())) {
        const std::string app_name = KV_TRY(read_text(select, 0));
        const std::optional<std::string> url = KV_TRY(read_optional_text(select, 1));
        const int64_t minutes = KV_TRY(read_int64(select, 2));
        if (minutes <= 0) continue;
        const std::string place = place_name(app_name, url);
        categories[std::string(app_category(place))] += minutes;
        places[place] += minutes;
    }
    for (auto& [place, minutes] : most_first(places)) {
        if (figures.top_places.size() == 8) break;
        std::string category(app_category(place));
        figures.top_places.push_back({std::move(place), std::move(category), minutes});
    }
    figures.by_category = most_first(categories);
    return ok();
}

void write_tallies(json::Writer& w, const std::vector<Tally>& tallies) {
    w.begin_array();
    for (const auto& [name, number] : tallies) {
        w.begin_array();
        w.string(name);
        w.integer(number);
        w.end_array();
    }
    w.end_array();
}

void write_entities(json::Writer& w, const std::vector<Entity>& entities) {
    json::Kind<std::vector<Entity>>::write(w, entities);
}

}  // namespace

std::string ExploreFigures::to_json() const {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("byCategory");
    write_tallies(w, by_category);
    w.key("topPlaces");
    w.begin_array();
    for (const PlaceMinutes& p : top_places) {
        w.begin_array();
        w.string(p.place);
        w.string(p.category);
        w.integer(p.minutes);
        w.end_array();
    }
    w.end_array();
    w.key("memoriesPerDay");
    write_tallies(w, memories_per_day);
    w.key("minutesPerDay");
    write_tallies(w, minutes_per_day);
    w.key("byKind");
    write_tallies(w, by_kind);
    w.key("topPeople");
    write_entities(w, top_people);
    w.key("topOrgs");
    write_entities(w, top_orgs);
    w.key("topProjects");
    write_entities(w, top_projects);
    const std::pair<const char*, int64_t> counts[] = {
        {"facts", facts},          {"conflicts", conflicts}, {"tasksOpen", tasks_open},
        {"tasksDone", tasks_done}, {"files", files},         {"meetings", meetings},
        {"memories", memories},    {"kept", kept},           {"pinned", pinned},
        {"edited", edited},
    };
    for (const auto& [key, value] : counts) {
        w.key(key);
        w.integer(value);
    }
    w.end_object();
    return out;
}

Result<ExploreFigures> InsightStore::explore(int64_t now) {
    const int64_t since = now - kExploreWindowMs;
    ExploreFigures figures;
    figures.memories_per_day = KV_TRY(query_rows(db_, kMemoriesPerDay, since));
    figures.minutes_per_day = KV_TRY(query_rows(db_, kMinutesPerDay, since));
    KV_TRY(places_and_categories(db_, since, figures));

    Statement kinds =
        KV_TRY(db_.prepare(fmt::format("SELECT m.kind, COUNT(*) c FROM memories m JOIN activities "
                                       "a ON a.id = m.activity_id WHERE a.started_at >= ?1 "
                                       "AND {} GROUP BY m.kind ORDER BY c DESC",
                                       kKeptCondition)));
    kinds.bind(1, since);
    figures.by_kind = KV_TRY(read_rows<Tally>(kinds, value_count_from_row));

    figures.top_people = KV_TRY(self().top_entities_since("person", since));
    figures.top_orgs = KV_TRY(self().top_entities_since("org", since));
    figures.top_projects = KV_TRY(self().top_entities_since("project", since));
    for (const Count& count : kCounts)
        figures.*count.field = KV_TRY(query_one_value(db_, count.statement));
    return figures;
}

}  // namespace kv::store
