// People and time, and the Explore figures (store/insights.cpp, store/explore.cpp).
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct ExploreFigures;
struct MemoryGap;
struct PersonRow;

class InsightStore : public StoreArea<InsightStore> {
  public:
    // People and time (store/insights.cpp). People with four mentions or more last seen 14 to
    // 60 days ago (bounds excluded), most mentioned first, each with its last sighting.
    [[nodiscard]] Result<std::vector<PersonRow>> fading_people(int64_t now, uint32_t limit);
    // People in three or more kept memories of the last 7 days of which none has a task, an
    // active fact or a decision; at most 5.
    [[nodiscard]] Result<std::vector<MemoryGap>> people_without_outcomes(int64_t now);
    // At most 8 sentences on what changed: project time against the week before, facts with a
    // new value, dates of the next days, people gone quiet.
    [[nodiscard]] Result<std::vector<std::string>> insights(int64_t now);

    // The Explore figures of the 30 days before `now` (store/explore.cpp).
    [[nodiscard]] Result<ExploreFigures> explore(int64_t now);
};

}  // namespace kv::store
