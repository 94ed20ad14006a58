// The streaming writer: layouts, string escaping and the shortest form of numbers.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/number_text.h"
#include "json/record.h"

namespace kv::json {
namespace {

TEST(JsonWriter, NumbersTakeTheirShortestFormWithAPointForWholeOnes) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {3.0, "3.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {2.5, "2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-1234.5, "-1234.5"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {0.0001, "0.0001"},
        {0.00001234, "0.00001234"},
        {1e-6, "1e-6"},
        {1.25e-7, "1.25e-7"},
        {1e300, "1e300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortest_text(c.value), c.text);
        // And the text reads back to the same value.
        EXPECT_EQ(from_text<Finite>(c.text)->value(), c.value) << c.text;
    }
}

TEST(JsonWriter, StringsAreEscapedAsJsonRequiresAndNoMore) {
    struct Case {
        std::string text;
        const char* written;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
        // Bytes that are not UTF-8 cannot be read back, so they are written as U+FFFD.
        {"a\xFF"
         "b\xC3",
         "\"a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out;
        append_quoted(out, c.text);
        EXPECT_EQ(out, c.written);
        EXPECT_TRUE(from_text<std::string>(out)) << out;
    }
}

TEST(JsonWriter, CompactAndIndentedLayouts) {
    auto write = [](int indent) {
        std::string out;
        Writer w(out, indent);
        w.begin_object();
        w.key("empty list");
        w.begin_array();
        w.end_array();
        w.key("empty map");
        w.begin_object();
        w.end_object();
        w.key("list");
        w.begin_array();
        w.string("a");
        w.begin_object();
        w.key("n");
        w.null();
        w.end_object();
        w.end_array();
        w.key("flag");
        w.boolean(false);
        w.key("count");
        w.integer(int64_t{-3});
        w.key("big");
        w.integer(uint64_t{18446744073709551615u});
        w.key("weight");
        w.number(Finite(3.0));
        w.end_object();
        return out;
    };
    EXPECT_EQ(write(0), R"({"empty list":[],"empty map":{},"list":["a",{"n":null}],"flag":false,)"
                        R"("count":-3,"big":18446744073709551615,"weight":3.0})");
    EXPECT_EQ(write(2), R"({
  "empty list": [],
  "empty map": {},
  "list": [
    "a",
    {
      "n": null
    }
  ],
  "flag": false,
  "count": -3,
  "big": 18446744073709551615,
  "weight": 3.0
})");
    EXPECT_EQ(to_text(std::vector<std::string>{}, 2), "[]");
    EXPECT_EQ(to_text(std::optional<std::string>(), 2), "null");
}

}  // namespace
}  // namespace kv::json
