#include "winutil/computer_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kv::winutil {
namespace {

TEST(ComputerName, DeviceLabelRule) {
    struct Case {
        std::string raw;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {"workstation", "workstation"},
        {"  laptop-7 \t", "laptop-7"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {std::string(100, 'a'), std::string(80, 'a')},
        {[] {
             std::string s;
             for (int i = 0; i < 81; ++i) s += "é";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 80; ++i) s += "é";
             return s;
         }()},
        {"pc\xff"
         "1",
         "pc\xEF\xBF\xBD"
         "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(device_label(c.raw), c.label) << c.raw;
}

TEST(ComputerName, IsTheHostName) {
    char buf[256] = {};
    ASSERT_EQ(::gethostname(buf, sizeof(buf) - 1), 0);
    EXPECT_EQ(computer_name(), device_label(buf));
}

}  // namespace
}  // namespace kv::winutil
