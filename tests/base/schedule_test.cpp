#include "base/schedule.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv {
namespace {

TEST(Schedule, ALastTimeAheadOfTheClockIsLongPast) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* what;
        int64_t last;
        int64_t now;
        int64_t since;
    };
    const Case cases[] = {
        {"never (0)", 0, 1'766'000'000'000, 1'766'000'000'000},
        {"a minute ago", 1'766'000'000'000 - 60'000, 1'766'000'000'000, 60'000},
        {"just now", 1'766'000'000'000, 1'766'000'000'000, 0},
        {"a millisecond ahead", 1'766'000'000'001, 1'766'000'000'000, kMax},
        {"two days ahead (the clock was put right)", 1'766'000'000'000 + 2 * 86'400'000,
         1'766'000'000'000, kMax},
        {"a difference no count holds", kMin, kMax, kMax},
    };
    for (const Case& c : cases) EXPECT_EQ(base::ms_since(c.last, c.now), c.since) << c.what;
}

}  // namespace
}  // namespace kv
