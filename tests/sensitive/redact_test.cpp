// The secret scanner, rule by rule: each row is a text, the text that may be stored, and the
// kinds found. Expected texts are written out in full.
#include "sensitive/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensitive/keys.h"
#include "sensitive/one_time_codes.h"
#include "sensitive/phrases.h"
#include "sensitive/verdict.h"

namespace kv::sensitive {
namespace {

using K = SecretKind;

struct Row {
    const char* name;
    std::string text;
    std::string stored;
    std::vector<SecretKind> kinds;
};

void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        const Redaction r = redact(row.text);
        EXPECT_EQ(r.text, row.stored) << row.name;
        EXPECT_EQ(r.kinds, row.kinds) << row.name;
    }
}

TEST(Redact, CardNumbersPassingLuhn) {
    check({
        {"spaced groups",
         "Card 4111 1111 1111 1111 exp 09/27",
         "Card [redacted card] exp 09/27",
         {K::CardNumber}},
        {"hyphenated", "4111-1111-1111-1111", "[redacted card]", {K::CardNumber}},
        {"fails luhn", "Card 4111 1111 1111 1112", "Card 4111 1111 1111 1112", {}},
        {"two spaces do not join", "4111  1111 1111 1111", "4111  1111 1111 1111", {}},
        {"twenty digits", "41111111111111111112", "41111111111111111112", {}},
        {"glued to letters", "ref4111111111111111x", "ref[redacted card]x", {K::CardNumber}},
    });
}

TEST(Redact, Passwords) {
    check({
        {"label and value",
         "wifi password: hunter22 (guest)",
         "wifi password: [redacted password] (guest)",
         {K::Password}},
        {"quoted", "PASSWORD=\"s3cr3t!x\"", "PASSWORD=\"[redacted password]\"", {K::Password}},
        {"password is",
         "The password is Tr0ub4dor now",
         "The password is [redacted password] now",
         {K::Password}},
        {"three characters stay", "password: abc", "password: abc", {}},
        {"masked stays",
         "password: ******** and pin: ••••",
         "password: ******** and pin: ••••",
         {}},
        {"glued label stays", "mypassword: hunter22", "mypassword: hunter22", {}},
        {"marker stays", "password: [redacted card]", "password: [redacted card]", {}},
        {"rest of the line again",
         "user pwd=abcd1234 pin: 97531",
         "user pwd=[redacted password] pin: [redacted password]",
         {K::Password}},
        // Lines whose length changes under full case mapping are cleaned like any other.
        {"dotted capital I",
         "İstanbul wifi password: hunter22",
         "İstanbul wifi password: [redacted password]",
         {K::Password}},
        {"capital sharp s",
         "ẞTRASSE PASSWORT pass: Tor4Ever",
         "ẞTRASSE PASSWORT pass: [redacted password]",
         {K::Password}},
    });
}

TEST(Redact, PrivateKeyBlocks) {
    check({
        {"whole block",
         "before\n-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA\n-----END RSA PRIVATE "
         "KEY-----\nafter",
         "before\n[redacted private key]\nafter",
         {K::PrivateKey}},
        {"no end boundary takes the rest",
         "see -----BEGIN PRIVATE KEY-----\nMIIEvQ\nmore text",
         "see [redacted private key]",
         {K::PrivateKey}},
        {"public key stays",
         "-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----",
         "-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----",
         {}},
        {"public then private",
         "-----BEGIN CERTIFICATE-----\nx\n-----BEGIN EC PRIVATE KEY-----\ny\n-----END EC PRIVATE "
         "KEY----- tail",
         "-----BEGIN CERTIFICATE-----\nx\n[redacted private key] tail",
         {K::PrivateKey}},
    });
}

TEST(Redact, OneTimeCodesNearAKeyword) {
    check({
        {"keyword line",
         "Your verification code is 482913.",
         "Your verification code is [code].",
         {K::OneTimeCode}},
        {"letter form",
         "Use sign-in code G-582931 now",
         "Use sign-in code [code] now",
         {K::OneTimeCode}},
        {"joined groups", "Your login code: 482 913", "Your login code: [code]", {K::OneTimeCode}},
        {"order nearby stays",
         "Verification code for order 482913",
         "Verification code for order 482913",
         {}},
        {"after # stays", "Your code: #482913", "Your code: #482913", {}},
        {"clock time after at stays", "Your OTP expires at 1430", "Your OTP expires at 1430", {}},
        {"year is no candidate", "2FA enabled since 2019", "2FA enabled since 2019", {}},
        {"nine digits", "otp 123456789", "otp 123456789", {}},
        {"letter after", "otp 123456a", "otp 123456a", {}},
        {"decimal after", "otp 1234.5", "otp 1234.5", {}},
        {"code: needs a break after the colon",
         "promo code:SAVE 482913",
         "promo code:SAVE 482913",
         {}},
        {"2fa inside a word", "x2fa 482913", "x2fa 482913", {}},
        {"next line shaped like a code",
         "Your login code:\n482913",
         "Your login code:\n[code]",
         {K::OneTimeCode}},
        {"third line after",
         "Two-factor code below\na\nb\n482 913",
         "Two-factor code below\na\nb\n[code]",
         {K::OneTimeCode}},
        {"fourth line after stays",
         "Two-factor code below\na\nb\nc\n482913",
         "Two-factor code below\na\nb\nc\n482913",
         {}},
        {"ordinary word stops the countdown", "2FA ticket\n482913", "2FA ticket\n482913", {}},
    });
}

TEST(Redact, OneTimeCodesElsewhereOnlyNextToCodeWording) {
    check({
        {"plain number stays",
         "Meeting room 4 booked for 482913 people",
         "Meeting room 4 booked for 482913 people",
         {}},
        {"enter six digits",
         "Please enter 482913 in the app",
         "Please enter [code] in the app",
         {K::OneTimeCode}},
        {"enter four digits stays",
         "Please enter 4829 in the app",
         "Please enter 4829 in the app",
         {}},
        {"enter four digits to sign in",
         "enter 4829 to sign in",
         "enter [code] to sign in",
         {K::OneTimeCode}},
        {"is your code", "482913 is your Acme code", "[code] is your Acme code", {K::OneTimeCode}},
        {"is your, noun too far",
         "482913 is your one two three four code",
         "482913 is your one two three four code",
         {}},
    });
}

TEST(Redact, RecoveryCodeLists) {
    std::string text = "Your recovery codes";
    std::string stored = text;
    for (int i = 0; i < 10; ++i) {
        text += "\nab1" + std::to_string(i) + "-cd34 ef56-gh7" + std::to_string(i);
        stored += "\n[code] [code]";
    }
    check({
        {"list of ten", text, stored, {K::RecoveryCodes}},
        {"year stays",
         "Backup codes from 2024: 8f3k-29dj",
         "Backup codes from 2024: [code]",
         {K::RecoveryCodes}},
        {"interrupted by three lines",
         "Recovery key\nabcd-1234\nsee\nbelow\nnow\nwxyz-5678\nlater\nx\ny\nz\nqrst-9012",
         "Recovery key\n[code]\nsee\nbelow\nnow\n[code]\nlater\nx\ny\nz\nqrst-9012",
         {K::RecoveryCodes}},
    });
}

TEST(Redact, KeysAndTokens) {
    check({
        {"key name and provider key",
         "OPENAI_API_KEY:sk-proj-abcdefghij0123456789",
         "OPENAI_API_KEY:[redacted key]",
         {K::KeyOrToken}},
        {"bearer value",
         "Authorization: Bearer abcdefghijklmnopq",
         "Authorization: Bearer [redacted key]",
         {K::KeyOrToken}},
        {"BEARER in capitals",
         "BEARER abcdefghijklmnopq",
         "BEARER [redacted key]",
         {K::KeyOrToken}},
        {"short bearer value stays", "Bearer abcdefghijklmno", "Bearer abcdefghijklmno", {}},
        {"aws key id in quotes",
         "id=\"AKIAIOSFODNN7EXAMPLE\",",
         "id=[redacted key]",
         {K::KeyOrToken}},
        {"jwt",
         "token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjF9.c2lnbmF0dXJl",
         "token [redacted key]",
         {K::KeyOrToken}},
        {"random token",
         "x aB3dE5fG7hJ9kL1mN2pQ4rS6tU8vW0xYz y",
         "x [redacted key] y",
         {K::KeyOrToken}},
        {"spacing survives",
         "a  ghp_abcdefghijklmnopqrst12  b",
         "a  [redacted key]  b",
         {K::KeyOrToken}},
        {"address stays",
         "https://example.com/aB3dE5fG7hJ9kL1mN2pQ4rS6tU8vW0xYz",
         "https://example.com/aB3dE5fG7hJ9kL1mN2pQ4rS6tU8vW0xYz",
         {}},
        {"ordinary long word stays",
         "internationalisation_settings",
         "internationalisation_settings",
         {}},
    });
}

TEST(Redact, KindsInOrderOfDiscoveryEachOnce) {
    const Redaction r = redact(
        "password: hunter22 card 4111 1111 1111 1111\nYour login code is 482913\npassword: "
        "letmein99");
    EXPECT_EQ(r.text,
              "password: [redacted password] card [redacted card]\nYour login code is [code]\n"
              "password: [redacted password]");
    EXPECT_EQ(r.kinds, (std::vector<SecretKind>{K::Password, K::CardNumber, K::OneTimeCode}));
}

TEST(Redact, LabelsAndMarkers) {
    struct Entry {
        SecretKind kind;
        const char* label;
        const char* marker;
    };
    const Entry entries[] = {
        {K::OneTimeCode, "one-time code", "[code]"},
        {K::Password, "password", "[redacted password]"},
        {K::CardNumber, "card number", "[redacted card]"},
        {K::RecoveryCodes, "recovery code", "[code]"},
        {K::KeyOrToken, "API key or token", "[redacted key]"},
        {K::PrivateKey, "private key", "[redacted private key]"},
    };
    for (const Entry& e : entries) {
        EXPECT_EQ(secret_label(e.kind), e.label);
        EXPECT_EQ(secret_marker(e.kind), e.marker);
    }
}

// A text that hands over a one-time code (a strong code keyword with an announce phrase, or a
// code the scanner finds) is a one-time code as a whole when it is a memory's summary.
TEST(SecretTests, ContainsSecretAndMentionsCode) {
    struct Case {
        const char* text;
        bool secret;
        bool code;
    };
    const SecretVerdict code_verdict{VerdictKind::Whole, {SecretKind::OneTimeCode}};
    const Case cases[] = {
        {"Your login code is below. Do not share it.", true, true},  // wording alone
        {"Your code is below. Do not share it.", false, false},      // only weak keywords
        {"Your verification code is 482913", true, true},
        {"password: hunter22", true, false},
        {"Lunch with Ana at noon", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contains_secret(c.text), c.secret) << c.text;
        EXPECT_EQ(secret_verdict("", std::vector<std::string>{c.text}) == code_verdict, c.code)
            << c.text;
    }
}

TEST(SecretTests, WholePhrases) {
    const auto found = [](std::string_view lower_text, std::string_view phrase) {
        const std::string_view list[] = {phrase};
        return PhraseSet(list).first_found(lower_text).has_value();
    };
    EXPECT_TRUE(found("enter the 2fa code", "2fa"));
    EXPECT_FALSE(found("x2fa code", "2fa"));
    EXPECT_TRUE(found("x2fa and 2fa.", "2fa"));  // a later occurrence qualifies
    EXPECT_TRUE(found("code: 1", "code:"));
    EXPECT_FALSE(found("code:a", "code:"));
    EXPECT_FALSE(found("éotp", "otp"));  // a letter of another script counts as a letter
    EXPECT_TRUE(has_code_keyword("use the authenticator"));
}

TEST(SecretTests, KeyTestBoundaries) {
    EXPECT_TRUE(looks_like_key("sk-proj-abcdefghijklmn12"));      // a rest of 16 with two digits
    EXPECT_FALSE(looks_like_key("sk-proj-abcdefghijklm12"));      // a rest of 15
    EXPECT_FALSE(looks_like_key("sk-proj-abcdefghijklmnopq1"));   // one digit
    EXPECT_FALSE(looks_like_key("ghp_abcdefghij/klmnopq12345"));  // "/" in the rest
    EXPECT_FALSE(looks_like_key("ASIAIOSFODNN7EXAMPL"));          // 19 characters
    EXPECT_TRUE(looks_like_key("(ASIAIOSFODNN7EXAMPLE);"));
    EXPECT_FALSE(looks_like_key("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaAA11"));  // low entropy
}

TEST(OneTimeCodeRoutines, CandidatesAndShapes) {
    using Spans = std::vector<CodeSpan>;
    EXPECT_EQ(code_candidates("A-1234 x 123 4567 y 12-3456 z 1,2345"),
              (Spans{{0, 6}, {9, 17}, {23, 27}}));
    // A group of four joins the next one even when that one reads as a year.
    EXPECT_EQ(code_candidates("v1.23456 9999 2024 20245"), (Spans{{9, 18}, {19, 24}}));
    EXPECT_EQ(code_candidates("in 2024 and 1999"), Spans{});
    EXPECT_TRUE(code_line_hint(" 482-913 "));
    EXPECT_TRUE(code_line_hint("•ab12-cd34, ef56-gh78;"));
    EXPECT_FALSE(code_line_hint("abcd-efgh"));
    EXPECT_FALSE(code_line_hint("1 2 3 4 5 6 7 8 9"));  // nine words, nine digits
    EXPECT_EQ(replace_code_spans("ab 1234 56", std::vector<CodeSpan>{{3, 7}, {5, 10}}),
              "ab [code] 56");
}

}  // namespace
}  // namespace kv::sensitive
