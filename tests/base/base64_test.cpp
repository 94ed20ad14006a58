// Base64 both ways: the encoder of data addresses, and the decoder that seat codes, policy
// codes and pictures sent by the page are read with.
#include "base/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kv::base {
namespace {

TEST(Base64, ReadsTheStandardAlphabetAndDropsWhiteSpaceAndPadding) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    for (const Case& c : {Case{"aGVsbG8=", "hello"}, Case{"aGVs\nbG8", "hello"},
                          Case{" a G V s b G 8 = = ", "hello"}, Case{"aGVsbA==", "hell"},
                          Case{"+/+/", "\xfb\xff\xbf"}, Case{"-_-_", std::nullopt},
                          Case{"aGVs*", std::nullopt}, Case{"", ""},
                          // A lone last character gives one byte of its six bits at the top.
                          Case{"QUJD/", std::string("ABC\xfc")}}) {
        EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    }
    EXPECT_EQ(base64_decode(base64_encode("any \x01 bytes\xff")), "any \x01 bytes\xff");
}

}  // namespace
}  // namespace kv::base
