// TZ set for the life of the object (tzdata zone names such as "Europe/Berlin", or POSIX rules
// such as "UTC0"), then the old rules back; and the instant of a local time in the zone in
// force, by the C library's own mktime (not by the program's local days).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace kv::testing {

class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const std::string& zone) {
        env_.emplace("TZ", zone);
        ::tzset();
    }
    ~ScopedTimeZone() {
        env_.reset();
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::optional<ScopedEnv> env_;
};

// "YYYY-MM-DD HH:MM" local time; a time that the clocks skipped is moved on by mktime.
inline int64_t local_instant(const std::string& local) {
    std::tm tm{};
    EXPECT_EQ(std::sscanf(local.c_str(), "%d-%d-%d %d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                          &tm.tm_hour, &tm.tm_min),
              5)
        << local;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * 1'000;
}

}  // namespace kv::testing
