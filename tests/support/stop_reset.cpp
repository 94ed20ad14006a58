// Quit, SIGTERM and the end of a host's loop ask for the program's stop (base/stop.h), which
// holds for the rest of the process: in the test binary, for the tests that follow too. The
// stop is taken back after each test, so that each starts as a fresh program would.
#include <gtest/gtest.h>

#include "base/stop.h"

namespace {

class ClearStop : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { kv::base::clear_stop_for_tests(); }
};

[[maybe_unused]] const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ClearStop);
    return true;
}();

}  // namespace
