// Secrets in web addresses: each row is an address as a browser shows it and the address that
// may be stored, sent or shown. The scheme, host and path stay; values go by their names and
// their shapes. Expected texts are written out in full.
#include "sensitive/addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::sensitive {
namespace {

using K = SecretKind;

const std::string kJwt =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
    "dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";

struct Row {
    const char* name;
    std::string address;
    std::string stored;
    std::vector<SecretKind> kinds;
};

// Each row: the cleaned address and its kinds; cleaned again it stays as it is; inside a
// line of text the scanner cleans it the same way (when it has its "://").
void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        const Redaction r = redact_address(row.address);
        EXPECT_EQ(r.text, row.stored) << row.name;
        EXPECT_EQ(r.kinds, row.kinds) << row.name;
        EXPECT_EQ(redact_address(r.text).text, r.text) << row.name << ": a second cleaning";
        if (row.address.find("://") != std::string::npos) {
            EXPECT_EQ(redact("Opened " + row.address + " today").text,
                      "Opened " + row.stored + " today")
                << row.name << ": inside a text";
        }
    }
}

TEST(Addresses, ValuesOfSecretNamesGoWhateverTheirShape) {
    check({
        {"zoom password",
         "https://us02web.zoom.us/j/85012345678?pwd=aBcDeFgH12345678",
         "https://us02web.zoom.us/j/85012345678?pwd=[redacted password]",
         {K::Password}},
        {"short session",
         "https://app.example.com/home?session=Zx81kLmn&tab=2",
         "https://app.example.com/home?session=[redacted key]&tab=2",
         {K::KeyOrToken}},
        {"signature among others",
         "https://files.example.com/a.pdf?X-Amz-Credential=AKIDEXAMPLE%2F20260101&"
         "X-Amz-Expires=300&X-Amz-Signature=5f3e1a",
         "https://files.example.com/a.pdf?X-Amz-Credential=[redacted key]&X-Amz-Expires=300&"
         "X-Amz-Signature=[redacted key]",
         {K::KeyOrToken}},
        {"camel case and snake case",
         "https://id.example.com/cb?accessToken=abc&client_secret=xyz&state=af0ifjsldkj",
         "https://id.example.com/cb?accessToken=[redacted key]&client_secret=[redacted key]&"
         "state=af0ifjsldkj",
         {K::KeyOrToken}},
        {"an encoded name",
         "https://x.example.com/?api%5Fkey=abc123",
         "https://x.example.com/?api%5Fkey=[redacted key]",
         {K::KeyOrToken}},
        {"pin by the scanner's label",
         "https://bank.example.com/?pin=4821",
         "https://bank.example.com/?pin=[redacted password]",
         {K::Password}},
        {"empty values stay",
         "https://x.example.com/?token=&code=",
         "https://x.example.com/?token=&code=",
         {}},
        {"cleaned before",
         "https://x.example.com/?token=[redacted key]&code=[code]",
         "https://x.example.com/?token=[redacted key]&code=[code]",
         {}},
    });
}

TEST(Addresses, OtherValuesGoWhenTheyLookLikeSecrets) {
    check({
        {"a key under any name",
         "https://x.example.com/?next=AKIAIOSFODNN7EXAMPLE",
         "https://x.example.com/?next=[redacted key]",
         {K::KeyOrToken}},
        {"a code in words",
         "https://x.example.com/?msg=Your+login+code+is+482913",
         "https://x.example.com/?msg=[code]",
         {K::OneTimeCode}},
        {"a card",
         "https://x.example.com/?n=4111-1111-1111-1111",
         "https://x.example.com/?n=[redacted card]",
         {K::CardNumber}},
        {"a bare query word",
         "https://x.example.com/?" + kJwt,
         "https://x.example.com/?[redacted key]",
         {K::KeyOrToken}},
        {"an address inside an address",
         "https://login.example.com/?continue=https%3A%2F%2Fapp.example.com%2F%3Ftoken%3Dabc123",
         "https://login.example.com/?continue=[redacted key]",
         {K::KeyOrToken}},
        {"ordinary values stay",
         "https://www.example.com/search?q=quarterly+report&page=2&lang=en#results",
         "https://www.example.com/search?q=quarterly+report&page=2&lang=en#results",
         {}},
        {"numbers that are ids stay",
         "https://shop.example.com/item/482913?ref=482913&id=77120931&utm_source=newsletter",
         "https://shop.example.com/item/482913?ref=482913&id=77120931&utm_source=newsletter",
         {}},
        {"the path stays",
         "https://example.com/aB3dE5fG7hJ9kL1mN2pQ4rS6tU8vW0xYz",
         "https://example.com/aB3dE5fG7hJ9kL1mN2pQ4rS6tU8vW0xYz",
         {}},
    });
}

TEST(Addresses, TheFragmentAndTheUserInformation) {
    check({
        {"implicit sign-in",
         "https://app.example.com/callback#access_token=ya29.a0AfH6SMBxyz&expires_in=3599",
         "https://app.example.com/callback#access_token=[redacted key]&expires_in=3599",
         {K::KeyOrToken}},
        {"an in-page route with a query",
         "https://mail.example.com/#/inbox?session=Zx81kLmn",
         "https://mail.example.com/#/inbox?session=[redacted key]",
         {K::KeyOrToken}},
        {"a bare token as fragment",
         "https://app.example.com/done#" + kJwt,
         "https://app.example.com/done#[redacted key]",
         {K::KeyOrToken}},
        {"a heading as fragment",
         "https://docs.example.com/guide#installing-on-linux",
         "https://docs.example.com/guide#installing-on-linux",
         {}},
        {"user and password",
         "https://ann:hunter22@db.example.com:5432/admin",
         "https://ann:[redacted password]@db.example.com:5432/admin",
         {K::Password}},
        {"a token as the user",
         "https://ghp_abcdefghijklmnopqrstuvwxyz0123456789@github.com/a/b.git",
         "https://[redacted key]@github.com/a/b.git",
         {K::KeyOrToken}},
        {"a user alone stays",
         "ssh://git@git.example.com/acme/repo.git",
         "ssh://git@git.example.com/acme/repo.git",
         {}},
        {"no authority without ://",
         "mailto:ann@example.com?subject=Hello",
         "mailto:ann@example.com?subject=Hello",
         {}},
        {"without a scheme",
         "accounts.example.org/reset?code=482913",
         "accounts.example.org/reset?code=[code]",
         {K::OneTimeCode}},
    });
}

// Whatever the text, the cleaning ends and takes the secret out.
TEST(Addresses, MalformedAddressesAreCleanedAsFarAsTheyGo) {
    check({
        {"an open bracket",
         "http://[::1?token=abc123",
         "http://[::1?token=[redacted key]",
         {K::KeyOrToken}},
        {"no host", "https://?code=482913", "https://?code=[code]", {K::OneTimeCode}},
        {"only a query", "?token=abc123", "?token=[redacted key]", {K::KeyOrToken}},
        {"many at signs",
         "https://a@b@c:pw@host.example/?x",
         "https://a@b@c:[redacted password]@host.example/?x",
         {K::Password}},
        {"bad escapes",
         "https://host.example/%ZZ?token=%E2%28%A1%FF%",
         "https://host.example/%ZZ?token=[redacted key]",
         {K::KeyOrToken}},
        {"two hashes",
         "https://host.example/#a#key=ghp_abc",
         "https://host.example/#a#key=[redacted key]",
         {K::KeyOrToken}},
        {"separators alone",
         "https://host.example/?&&=&=&#&",
         "https://host.example/?&&=&=&#&",
         {}},
        {"empty name", "https://host.example/?=abc123", "https://host.example/?=abc123", {}},
        {"nothing", "", "", {}},
        {"scheme mark alone", "://", "://", {}},
    });
    for (std::string_view odd :
         {"%", "%%%", "#", "?", "@", ":@", "a://b:@", "\xff\xfe://\x80?k=\x01"})
        EXPECT_NO_FATAL_FAILURE((void)redact_address(odd)) << odd;
}

TEST(Addresses, SecretParameterNames) {
    for (const char* name : {"token",        "code",          "key",
                             "secret",       "password",      "pwd",
                             "pass",         "otp",           "sig",
                             "signature",    "auth",          "session",
                             "access_token", "api_key",       "API_KEY",
                             "apiKey",       "accessToken",   "refresh_token",
                             "id_token",     "client_secret", "X-Amz-Signature",
                             "sessionid",    "authCode",      "passwd",
                             "oauth_token",  "api%5Fkey",     "verification-code"})
        EXPECT_TRUE(is_secret_parameter(name)) << name;
    for (const char* name : {"q", "page", "lang", "state", "client_id", "utm_source", "ref", "id",
                             "monkey", "keyboard", "passage", "author", "encode", ""})
        EXPECT_FALSE(is_secret_parameter(name)) << name;
}

TEST(Addresses, TheHostAlone) {
    struct Case {
        const char* address;
        const char* host;
    };
    const Case cases[] = {
        {"https://us02web.zoom.us/j/85012345678?pwd=aBcDeFgH12345678", "us02web.zoom.us"},
        {"https://meet.example.com", "meet.example.com"},
        {"https://ann:hunter22@db.example.com:5432/admin", "db.example.com"},
        {"http://[::1]:8080/x", "[::1]"},
        {"teams.example.com/l/meetup-join/19?context=x", "teams.example.com"},
        {"https://host.example#pwd=x", "host.example"},
        {"", ""},
        {"https://", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(address_host(c.address), c.host) << c.address;
}

}  // namespace
}  // namespace kv::sensitive
