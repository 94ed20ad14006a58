// Capture policy codes checked against keys and signatures made by Debian's minisign, as an
// organisation makes them.
#include "sync/policy_code.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "sync/minisign_key.h"
#include "sync/signed_code.h"

namespace kv::sync {
namespace {

using testing::MinisignKey;

// One key pair for the whole suite: making one starts minisign.
const MinisignKey& org_key() {
    static const MinisignKey key;
    return key;
}
const MinisignKey& other_key() {
    static const MinisignKey key;
    return key;
}

store::OrgSeat seat(std::string pub = org_key().pub()) {
    return {.orgId = "acme",
            .orgName = "Acme",
            .serverUrl = "https://org.acme.example",
            .seatEmail = "ann@acme.example",
            .activatedAt = 1,
            .orgPub = std::move(pub)};
}

std::string signed_text(const std::string& body_json, const std::string& org = "acme",
                        const std::string& issued = "1700000000000") {
    return "kovalune-policy1|" + org + "|" + issued + "|" + base::base64_encode(body_json);
}

std::string code_of(const std::string& text, const MinisignKey& key = org_key()) {
    return text + "::" + key.sign(text);
}

TEST(PolicyCodes, EachCheckRefusesInItsOrder) {
    const std::string body = R"({"note":"hi"})";
    const std::string good = signed_text(body);
    struct Case {
        const char* what;
        std::string code;
        std::string error;
    };
    const std::string other_org = signed_text(body, "globex");
    const Case cases[] = {
        {"no separator", good, "That is not a policy code."},
        {"last digit of the magic", "kovalune-policy2|acme|1|e30=::x",
         "That is not a policy code."},
        {"magic alone", "kovalune-policy1::" + org_key().sign("kovalune-policy1"),
         "The policy's date could not be read."},
        {"a date of letters", "kovalune-policy1|acme|soon|e30=::x",
         "The policy's date could not be read."},
        {"a lone sign", "kovalune-policy1|acme|+|e30=::x", "The policy's date could not be read."},
        {"two signs", "kovalune-policy1|acme|+-5|e30=::x", "The policy's date could not be read."},
        {"out of range", "kovalune-policy1|acme|99999999999999999999|e30=::x",
         "The policy's date could not be read."},
        {"ends after the date", "kovalune-policy1|acme|17::x", "The policy is missing its body."},
        {"another organisation, bad signature too", other_org + "::x",
         "This policy is from another organisation, not Acme."},
        {"signed by another key", code_of(good, other_key()),
         "This policy was not signed by Acme."},
        {"legacy signature", good + "::" + org_key().sign(good, /*legacy=*/true),
         "This policy was not signed by Acme."},
        {"garbage signature", good + "::not a signature", "This policy was not signed by Acme."},
        {"body not base64", code_of("kovalune-policy1|acme|17|%%%"),
         "The policy's body is not readable."},
        {"body with null note", code_of(signed_text(R"({"note":null})")),
         "The policy's body is malformed: invalid type: null, expected a string at line 1 column "
         "12"},
        {"key given twice", code_of(signed_text(R"({"note":"a","note":"b"})")),
         "The policy's body is malformed: duplicate field `note` at line 1 column 18"},
    };
    for (const Case& c : cases) {
        auto read = read_policy_code(c.code, seat());
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.error(), c.error) << c.what;
    }
    // A membership without a key accepts no code.
    EXPECT_EQ(read_policy_code(code_of(good), seat("")).error(),
              "This policy was not signed by Acme.");
}

TEST(PolicyCodes, AGoodCodeGivesItsCleanedPolicy) {
    const std::string body =
        R"({"orgId":"forged","issuedAt":5,"requiredApps":["  Slack ","  ",""],"forbiddenApps":["Bank"],)"
        R"("note":"  )" +
        std::string(301, 'n') +
        R"(  ","allowTrainingUpload":true,"defaultVisibility":"org",)"
        R"("unknown":{"deep":[1,2]}})";
    const std::string text = signed_text(body, "acme", "+1700000000000") + "|fifth part";
    // Around the code: white space and line breaks; the signature as base64 of its file.
    const std::string code =
        "\n  " + text + "::" + base::base64_encode(org_key().sign(text)) + " \n";
    auto policy = read_policy_code(code, seat());
    ASSERT_TRUE(policy) << policy.error();
    EXPECT_EQ(policy->orgId, "acme");
    EXPECT_EQ(policy->issuedAt, 1'700'000'000'000);
    EXPECT_EQ(policy->requiredApps, std::vector<std::string>{"Slack"});
    EXPECT_EQ(policy->forbiddenApps, std::vector<std::string>{"Bank"});
    EXPECT_EQ(policy->note, std::string(300, 'n'));
    EXPECT_TRUE(policy->allowTrainingUpload);
    EXPECT_FALSE(policy->allowPublicConnectors);
    EXPECT_EQ(policy->defaultVisibility, "org");

    // {} gives the defaults with the code's own organisation and time.
    auto empty = read_policy_code(code_of(signed_text("{}", "acme", "42")), seat());
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->orgId, "acme");
    EXPECT_EQ(empty->issuedAt, 42);
    EXPECT_TRUE(empty->requiredApps.empty());
}

TEST(PolicyCodes, TheSignatureCoversTheFifthPartAndTheTrustedComment) {
    const std::string text = signed_text("{}") + "|v1";
    const std::string signature = org_key().sign(text);
    ASSERT_TRUE(read_policy_code(text + "::" + signature, seat()));

    // The fifth part is not read, yet editing it breaks the signature.
    EXPECT_EQ(read_policy_code(signed_text("{}") + "|v2::" + signature, seat()).error(),
              "This policy was not signed by Acme.");
    // The trusted comment is covered by the global signature.
    std::string edited = signature;
    const size_t at = edited.find("\ntrusted comment: ") + 18;
    edited.insert(at, "x");
    EXPECT_FALSE(verify_signed_code(text, edited, std::vector<std::string>{org_key().pub()}));
    // Of several keys, the one that signed verifies; unreadable keys are skipped.
    EXPECT_TRUE(verify_signed_code(
        text, signature,
        std::vector<std::string>{"not a key", other_key().pub(), org_key().pub()}));
    // With carriage returns at the ends of the lines the file still reads.
    std::string crlf;
    for (char ch : signature) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_TRUE(verify_signed_code(text, crlf, std::vector<std::string>{org_key().pub()}));
}

TEST(PolicyCodes, AnOlderPolicyDoesNotReplaceANewerOne) {
    const auto policy = [](std::string org, int64_t issued) {
        store::CapturePolicy p;
        p.orgId = std::move(org);
        p.issuedAt = issued;
        return p;
    };
    const store::CapturePolicy held = policy("acme", 200), older = policy("acme", 100);
    const store::CapturePolicy same = held, other = policy("globex", 1);
    EXPECT_EQ(not_older(held, older).error(), "This policy is older than the one in place.");
    EXPECT_TRUE(not_older(held, same));
    EXPECT_TRUE(not_older(held, other));
    EXPECT_TRUE(not_older(std::nullopt, older));
}

}  // namespace
}  // namespace kv::sync
