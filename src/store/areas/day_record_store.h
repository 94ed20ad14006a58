// Recaps, alignment days and the counts of a stretch of days (store/day_records.cpp).
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct AlignmentDay;
struct CaptureCounts;
struct Recap;

class DayRecordStore : public StoreArea<DayRecordStore> {
  public:
    // Recaps, alignment days and counts (store/day_records.cpp).
    // Stores the recap under its key, replacing one stored there before.
    [[nodiscard]] Status put_recap(std::string_view day, std::string_view text,
                                   int64_t generated_at, std::string_view sources);
    [[nodiscard]] Result<std::optional<Recap>> recap(std::string_view day);
    // Activities started in [from, to): (work, any other scope).
    [[nodiscard]] Result<std::pair<int64_t, int64_t>> scope_counts(int64_t from, int64_t to);
    [[nodiscard]] Result<CaptureCounts> capture_counts(int64_t since);
    // The newest `n` days, oldest first.
    [[nodiscard]] Result<std::vector<AlignmentDay>> alignment_days(int64_t n);
    // Writes the day's row, replacing the values of a row stored for that day before.
    [[nodiscard]] Status put_alignment_day(const AlignmentDay& row);
    // Whole minutes per program of the activities started in [from, to) (summed, then divided),
    // programs with none left out, most first, at most 8.
    [[nodiscard]] Result<std::vector<std::pair<std::string, int64_t>>> minutes_by_app(int64_t from,
                                                                                      int64_t to);
};

}  // namespace kv::store
