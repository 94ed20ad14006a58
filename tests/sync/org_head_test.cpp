#include "sync/org_head.h"

#include <gtest/gtest.h>

namespace kv::sync {
namespace {

TEST(OrgHeadMarker, HeadCountAndPolicyTimeWithZeroForNone) {
    EXPECT_EQ(org_head_marker({"c0ffee", 42, 1'700'000'000'123}), "c0ffee|42|1700000000123");
    EXPECT_EQ(org_head_marker({"c0ffee", 42, std::nullopt}), "c0ffee|42|0");
    EXPECT_EQ(org_head_marker({"", 0, std::nullopt}), "|0|0");
    EXPECT_EQ(org_head_marker({"h", -1, -5}), "h|-1|-5");
}

}  // namespace
}  // namespace kv::sync
