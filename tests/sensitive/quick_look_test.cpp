// The scanner's and the private-topic test's quick paths against the plain ones: texts made of
// pieces that sit on each rule's edge (one digit, one character, one letter short of firing,
// and just firing), joined into many lines so that the countdowns carry, must give exactly the
// same stored text, kinds and topic either way.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "sensitive/phrases.h"
#include "sensitive/private_topics.h"
#include "sensitive/redact.h"

namespace kv::sensitive {
namespace {

// Each piece near or on the edge of one rule.
const std::vector<std::string> kPieces = {
    // codes
    "123456",
    "12345678",
    "123",
    "1234",
    "123 456",
    "12 3456",
    "A-123456",
    "A-123",
    "ab1234",
    ",1234",
    ".5678",
    "2024",
    "at 1430",
    "order 123456",
    "#12345",
    "is your code",
    "is your pin",
    "enter",
    "Type",
    "to sign in",
    "otp",
    "OTP",
    "2fa",
    "code:",
    "your code",
    "verification code",
    "expires in",
    "do not share",
    // recovery lists
    "recovery code",
    "Backup codes",
    "mnemonic",
    "abcd-1234",
    "x9y8-z7w6",
    "save these",
    // passwords
    "password:",
    "Password is",
    "pwd=",
    "pin:",
    "PIN is",
    "pass:",
    "passphrase is",
    "hunter22",
    "******",
    "passwor:",
    "pin",
    "p",
    // keys and tokens
    "abcdefghijklmnop",
    "abcdefghijklmno",
    "sk-ant-abcdefgh12345678xyz",
    "ghp_1234567890abcdefABCDEF",
    "AKIA1234567890ABCDEF",
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl",
    "token",
    "Bearer",
    "aB3dE5gH7jK9mN1pQ3sT5vX7zA9cE1gI",
    "key=abcdefghij0123456789",
    "https://example.com/a/very/long/path",
    // addresses, a short one among them
    "s://a?code=12",
    "https://x.example.com/?token=abc&q=two+words",
    "http://ann:pw@db.example/#access_token=xyz",
    // cards
    "4111 1111 1111 1111",
    "4111-1111-1111-1112",
    "4111111111111",
    "411111111111",
    "4222222222222",
    "ref4222222222222",
    "4 2 2 2 2 2 2 2 2 2 2 2 2",
    "1 2 3 4 5 6 7 8 9 0 1 2 3",
    // private keys
    "-----BEGIN RSA PRIVATE KEY-----",
    "-----END RSA PRIVATE KEY-----",
    "-----BEGIN CERTIFICATE-----",
    // private topics and their edges
    "sick leave",
    "Sick Leave",
    "sickleave",
    "my wife",
    "my wifes",
    "my kids",
    "form 16",
    "form 160",
    "fever",
    "feverish",
    "UPI PIN",
    "doctor's appointment",
    "time-off request",
    "parent-teacher",
    "funeral",
    "resignation",
    // characters whose case mapping or class matters
    "İ",
    "\u212A",
    "é",
    "ß",
    "Σ",
    "²",
    "\u00A0",
    "\t",
    "\r",
    ",",
    ".",
    "-",
    "'",
    "\"",
    "(",
    ")",
    "•",
    // plain words
    "budget",
    "review",
    "quarter",
    "the",
    "and",
    "Send the report by Friday",
};

std::string random_text(std::mt19937& rng) {
    std::uniform_int_distribution<size_t> piece(0, kPieces.size() - 1);
    std::uniform_int_distribution<int> count(1, 14);
    std::uniform_int_distribution<int> glue(0, 9);
    std::string text;
    for (int n = count(rng); n > 0; --n) {
        const int g = glue(rng);
        text += kPieces[piece(rng)];
        text += g < 5 ? " " : g < 7 ? "\n" : g < 8 ? "" : g < 9 ? ": " : "-";
    }
    return text;
}

// Whether the phrase stands anywhere in the text as a whole phrase, every occurrence tried.
bool contains_phrase(std::string_view lower_text, std::string_view phrase) {
    for (size_t at = lower_text.find(phrase); at != std::string_view::npos;
         at = lower_text.find(phrase, at + 1))
        if (phrase_at(lower_text, at, phrase)) return true;
    return false;
}

// The definition of the test: the first topic, in order, one of whose phrases is a whole
// phrase of the lower-cased text.
std::optional<std::string_view> topic_by_definition(std::string_view text) {
    const std::string lower = base::to_lower(text);
    for (const PrivateTopic& topic : private_topics())
        for (std::string_view phrase : topic.phrases)
            if (contains_phrase(lower, phrase)) return topic.name;
    return std::nullopt;
}

TEST(SecretQuickLook, AgreesWithEveryLineThroughEveryRule) {
    std::mt19937 rng(33);
    int secrets = 0;
    int topics = 0;
    for (int i = 0; i < 6'000; ++i) {
        const std::string text = random_text(rng);
        const Redaction quick = redact(text);
        const Redaction full = redact_every_line(text);
        ASSERT_EQ(quick.text, full.text) << text;
        ASSERT_EQ(quick.kinds, full.kinds) << text;
        const bool secret = contains_secret(text);
        ASSERT_EQ(secret, !full.kinds.empty() || announces_code(base::to_lower(text))) << text;
        const auto topic = private_topic(text);
        ASSERT_EQ(topic, topic_by_definition(text)) << text;
        secrets += secret;
        topics += topic.has_value();
    }
    // The pieces reach both answers often.
    EXPECT_GT(secrets, 1'000);
    EXPECT_GT(topics, 1'000);
    EXPECT_LT(secrets, 5'900);
}

TEST(SecretQuickLook, EdgesOfEachRule) {
    struct Row {
        const char* text;
        bool secret;
    };
    const std::vector<Row> rows = {
        {"budget 123 review", false},
        {"enter 123456 now", true},
        {"meet at 1430", false},
        {"key abcdefghijklmno", false},
        {"bearer abcdefghijklmnop0", true},
        {"411111111111 is twelve", false},
        {"4111 1111 1111 1111", true},
        {"the passwor: hunter22", false},
        {"the pass: hunter22", true},
        {"OTP\n123 456", true},
        {"Recovery codes:\nabcd-1234 efgh-5678", true},
        {"your code is ready, do not share it: use the \u212AEY otp", true},
        {"İ sent the report", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(contains_secret(row.text), row.secret) << row.text;
        EXPECT_EQ(redact(row.text).text, redact_every_line(row.text).text) << row.text;
    }
}

TEST(PrivateTopicQuickLook, EarlierTopicLaterInTheText) {
    // A family phrase first and a leave phrase later: the leave topic, first in order, wins.
    EXPECT_EQ(private_topic("my wife said: sick leave today"), "leave");
    EXPECT_EQ(private_topic("Feverish, not fever"), "health");
    EXPECT_EQ(private_topic("feverish and sickleave"), std::nullopt);
    EXPECT_EQ(private_topic("éfever"), std::nullopt);
    EXPECT_EQ(private_topic("MY WIFE"), "family");
}

}  // namespace
}  // namespace kv::sensitive
