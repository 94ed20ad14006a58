// The figures of the Explore page (Store::explore): how the last 30 days were spent, by local
// day, place and category of place; kept memories per day and per kind; the most present
// people, organisations and projects of the window; and whole-database counts. Local days are
// each instant's own (the local-day function), so a window across a clock change keeps every
// day's date. A plain value, copied freely between threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/knowledge_records.h"

namespace kv::store {

// The window the figures look back over: 30 days of 86,400,000 ms before the call.
inline constexpr int64_t kExploreWindowMs = 2'592'000'000;

struct PlaceMinutes {
    std::string place;     // store::place_name of the program and address
    std::string category;  // store::app_category of the place
    int64_t minutes = 0;
    bool operator==(const PlaceMinutes&) const = default;
};

using Tally = std::pair<std::string, int64_t>;  // a name or a day key, and its number

struct ExploreFigures {
    std::vector<Tally> by_category;        // all categories, most minutes first
    std::vector<PlaceMinutes> top_places;  // at most 8, most minutes first
    std::vector<Tally> memories_per_day;   // kept memories per local day, in day order
    std::vector<Tally> minutes_per_day;    // captured minutes per local day, in day order
    std::vector<Tally> by_kind;            // kept memories of the window per kind, most first
    std::vector<Entity> top_people;        // mentions: memories of the window naming them
    std::vector<Entity> top_orgs;
    std::vector<Entity> top_projects;
    int64_t facts = 0;      // active facts
    int64_t conflicts = 0;  // fact keys whose active values disagree
    int64_t tasks_open = 0;
    int64_t tasks_done = 0;
    int64_t files = 0;     // indexed files, whatever their status
    int64_t meetings = 0;  // finished meetings
    int64_t memories = 0;
    int64_t kept = 0;
    int64_t pinned = 0;
    int64_t edited = 0;
    bool operator==(const ExploreFigures&) const = default;

    // One compact JSON object, keys in this order: byCategory, topPlaces, memoriesPerDay,
    // minutesPerDay, byKind (lists of [name, number], topPlaces of [place, category, minutes]),
    // topPeople, topOrgs, topProjects (Entity objects), then the ten counts facts, conflicts,
    // tasksOpen, tasksDone, files, meetings, memories, kept, pinned, edited.
    [[nodiscard]] std::string to_json() const;
};

}  // namespace kv::store
