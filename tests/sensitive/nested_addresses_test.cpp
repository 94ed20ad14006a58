// Addresses inside addresses, as windows, pages and older databases hand them over: one level
// every few bytes, up to the sizes the program reads (a page text of 24,000 bytes, a window
// title of 120 KB, a text of 16 MiB). Each is cleaned in one pass and comes back; the secrets
// in them go whatever their depth, and a second cleaning changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/activity_tracking.h"
#include "privacy/storage_cleaning.h"
#include "sensitive/addresses.h"
#include "sensitive/redact.h"

namespace kv::sensitive {
namespace {

using K = SecretKind;

// `piece` repeated while the text stays within `bytes`.
std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    while (text.size() + piece.size() <= bytes) text += piece;
    return text;
}

constexpr std::size_t kPageText = 24'000;
constexpr std::size_t kTitle = 120'000;
constexpr std::size_t kLongText = std::size_t{16} << 20;

struct Shape {
    const char* piece;
    const char* cleaned;  // the piece as every copy of it is cleaned
};

// Nothing secret in the first five: they come back as they are. In the others every
// password goes, at every depth, escaped or not.
const Shape kShapes[] = {
    {"?a://", "?a://"},
    {"?://", "?://"},
    {"#://", "#://"},
    {"http://x/?a=", "http://x/?a="},
    {"http://x/?a=http%3A%2F%2Fx%2F%3Fa%3D", "http://x/?a=http%3A%2F%2Fx%2F%3Fa%3D"},
    {"http://u:pw@x/?a=", "http://u:[redacted password]@x/?a="},
    {"?a=http://u:pw@", "?a=http://u:[redacted password]@"},
    {"pin: 1234 ", "pin: [redacted password] "},
};

TEST(NestedAddresses, EveryShapeAtThePageTextAndTitleCapsComesBackCleaned) {
    for (const Shape& shape : kShapes) {
        for (std::size_t bytes : {kPageText, kTitle}) {
            const std::string text = repeated(shape.piece, bytes);
            const std::string cleaned = repeated(shape.cleaned, bytes * 3);
            const std::string expected =
                cleaned.substr(0, text.size() / std::string_view(shape.piece).size() *
                                      std::string_view(shape.cleaned).size());
            const Redaction r = redact(text);
            EXPECT_EQ(r.text, expected) << shape.piece << " x " << bytes;
            EXPECT_EQ(redact(r.text).text, r.text) << shape.piece << ": a second cleaning";
            EXPECT_EQ(privacy::clean_for_storage(text, true), expected) << shape.piece;
        }
    }
}

TEST(NestedAddresses, ATitleAndAnAddressOfNestedAddressesMakeAnActivityKey) {
    for (const Shape& shape : kShapes) {
        capture::Observation seen;
        seen.app_name = "browser";
        seen.window_title = "Page " + repeated(shape.piece, kTitle);
        seen.url = repeated(shape.piece, kTitle);
        const std::size_t copies = seen.url->size() / std::string_view(shape.piece).size();
        const std::string expected = repeated(shape.cleaned, copies * std::strlen(shape.cleaned));
        const capture::ActivityKey key = capture::copy_activity_key(seen);
        std::string title = "Page " + expected;
        while (title.ends_with(' ')) title.pop_back();  // the title is trimmed
        EXPECT_EQ(key.title, title) << shape.piece;
        ASSERT_TRUE(key.url.has_value());
        EXPECT_EQ(redact_address(*key.url).text, *key.url) << shape.piece << ": a second cleaning";
    }
}

TEST(NestedAddresses, ASixteenMebibyteTextOfThemComesBackCleaned) {
    for (const Shape& shape : {kShapes[0], kShapes[5]}) {
        const std::string text = repeated(shape.piece, kLongText);
        const std::size_t copies = text.size() / std::strlen(shape.piece);
        const Redaction r = redact(text);
        EXPECT_EQ(r.text.size(), copies * std::strlen(shape.cleaned)) << shape.piece;
        EXPECT_EQ(r.text, repeated(shape.cleaned, copies * std::strlen(shape.cleaned)))
            << shape.piece;
    }
}

const std::string kJwt =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
    "dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";

struct Row {
    const char* name;
    std::string address;
    std::string stored;
    std::vector<SecretKind> kinds;
};

// Each address alone and inside a sentence: the same cleaning, and a second one changes nothing.
TEST(NestedAddresses, SecretsInPathsAndInnerAddressesGoByRedactAndRedactAddressAlike) {
    const std::vector<Row> rows = {
        {"a password inside an archived address",
         "https://web.archive.org/web/2020/https://bob:hunter2@example.com/",
         "https://web.archive.org/web/2020/https://bob:[redacted password]@example.com/",
         {K::Password}},
        {"a password in an address given as a value",
         "https://login.example.com/?next=https://bob:hunter2@example.com/inbox&lang=en",
         "https://login.example.com/?next=https://bob:[redacted "
         "password]@example.com/inbox&lang=en",
         {K::Password}},
        {"a token after an inner address in a query",
         "https://a.example.com/?next=https://b.example.com/&token=abc123",
         "https://a.example.com/?next=https://b.example.com/&token=[redacted key]",
         {K::KeyOrToken}},
        {"a JSON Web Token as a path segment",
         "https://example.com/reset-password/" + kJwt,
         "https://example.com/reset-password/[redacted key]",
         {K::KeyOrToken}},
        {"a bot's token as a path segment",
         "https://api.telegram.org/bot123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw/getMe",
         "https://api.telegram.org/[redacted key]/getMe",
         {K::KeyOrToken}},
        {"a provider's key as a path segment",
         "https://example.com/login/sk-proj-abcdefghij0123456789",
         "https://example.com/login/[redacted key]",
         {K::KeyOrToken}},
        {"a token after a segment named for it",
         "https://example.com/api/token/4f9a2c7e1b3d5a6c8e0f/status",
         "https://example.com/api/token/[redacted key]/status",
         {K::KeyOrToken}},
        {"an address without a scheme",
         "example.com/reset?token=abcdef123456",
         "example.com/reset?token=[redacted key]",
         {K::KeyOrToken}},
        {"a host and a query without a secret stay",
         "example.com/pricing?plan=team#faq",
         "example.com/pricing?plan=team#faq",
         {}},
        {"words that only look like hosts stay", "notes.md/?", "notes.md/?", {}},
        {"ordinary path words and document ids stay",
         "https://docs.example.com/document/d/1aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789/edit",
         "https://docs.example.com/document/d/1aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789/edit",
         {}},
    };
    for (const Row& row : rows) {
        const Redaction alone = redact_address(row.address);
        EXPECT_EQ(alone.text, row.stored) << row.name;
        EXPECT_EQ(alone.kinds, row.kinds) << row.name;
        EXPECT_EQ(redact_address(alone.text).text, alone.text) << row.name << ": a second cleaning";
        const Redaction in_text = redact("see " + row.address + " now");
        EXPECT_EQ(in_text.text, "see " + row.stored + " now") << row.name << ": inside a text";
        EXPECT_EQ(redact(in_text.text).text, in_text.text) << row.name << ": cleaned again";
    }
}

}  // namespace
}  // namespace kv::sensitive
