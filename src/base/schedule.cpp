#include "base/schedule.h"

#include <limits>

namespace kv::base {

int64_t ms_since(int64_t last, int64_t now) {
    int64_t passed = 0;
    if (last > now || __builtin_sub_overflow(now, last, &passed))
        return std::numeric_limits<int64_t>::max();
    return passed;
}

}  // namespace kv::base
