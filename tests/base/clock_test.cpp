#include "base/clock.h"

#include <gtest/gtest.h>

#include "store/hash.h"

namespace kv {
namespace {

TEST(Clock, MillisecondsSince1970RoundedDown) {
    struct Case {
        int64_t ns;
        int64_t ms;
    };
    for (auto [ns, ms] : {Case{-1, 0},                            // a clock set in 1969
                          Case{-31'536'000'000'000'000, 0},       // a year before 1970
                          Case{0, 0}, Case{1'999'900'000, 1999},  // 1970-01-01 00:00:01.9999
                          Case{1'766'000'000'123'999'999, 1'766'000'000'123}}) {
        EXPECT_EQ(base::ms_from_unix_ns(ns), ms) << ns;
    }
    int64_t now = base::now_ms();
    EXPECT_GT(now, 1'700'000'000'000);  // the machine's clock is after 2023
}

TEST(Hex, AppendsTwoLowerCaseDigitsPerByte) {
    std::string out = "key:";
    const uint8_t bytes[] = {0, 15, 16, 255};
    base::push_hex(bytes, out);
    EXPECT_EQ(out, "key:000f10ff");
    base::push_hex(std::string_view(), out);
    EXPECT_EQ(out, "key:000f10ff");
}

TEST(Sha256Hex, KnownVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"gr\xc3\xbc\xc3\x9f", "0be03191333143d96baa686cb1084f775f1d73d7d580b35367694594f4904c48"},
    };
    for (const auto& c : cases) {
        std::string got = store::sha256_hex(c.input);
        EXPECT_EQ(got.size(), 64u);
        EXPECT_EQ(got.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(got, c.digest) << c.input.substr(0, 20);
    }
    EXPECT_EQ(store::sha256_hex("same"), store::sha256_hex("same"));
}

}  // namespace
}  // namespace kv
