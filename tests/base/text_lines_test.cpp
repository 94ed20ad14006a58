#include "base/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::base {
namespace {

using Lines = std::vector<std::string_view>;

TEST(TextLines, TheTwoWaysOfCutting) {
    struct Case {
        std::string text;
        Lines at_line_feeds, into_lines;
    };
    const Case cases[] = {
        {"", {""}, {}},
        {"a", {"a"}, {"a"}},
        {"a\n", {"a", ""}, {"a"}},
        {"a\r\nb", {"a\r", "b"}, {"a", "b"}},
        {"\n\n", {"", "", ""}, {"", ""}},
        {"a\r", {"a\r"}, {"a\r"}},  // a return without a line feed stays
        {"a\r\r\n", {"a\r\r", ""}, {"a\r"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cut_at_line_feeds(c.text), c.at_line_feeds) << c.text;
        EXPECT_EQ(cut_into_lines(c.text), c.into_lines) << c.text;
    }
}

}  // namespace
}  // namespace kv::base
