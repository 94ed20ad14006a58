// The fixed word and phrase tables of the secret scanner and the private-topic test, all in
// lower case. How each table is matched is said where it is used (redact.cpp, one_time_codes.cpp,
// private_topics.cpp). Constants; safe from any thread.
#pragma once

#include <array>
#include <string_view>

namespace kv::sensitive::tables {

// Wording that makes a line about a one-time code; matched as whole phrases.
inline constexpr std::array<std::string_view, 32> kCodeKeywords = {
    "otp",
    "one-time",
    "one time pass",
    "one time code",
    "onetime",
    "verification code",
    "verify code",
    "verification number",
    "security code",
    "sign-in code",
    "sign in code",
    "signin code",
    "login code",
    "log-in code",
    "log in code",
    "2fa",
    "two-factor",
    "two factor",
    "2-step",
    "2 step verification",
    "authentication code",
    "auth code",
    "passcode",
    "confirmation code",
    "access code",
    "your code",
    "code is",
    "code:",
    "magic code",
    "mfa",
    "totp",
    "authenticator",
};

// The keywords that are too common to count where a strong keyword is required.
inline constexpr std::array<std::string_view, 6> kWeakCodeKeywords = {
    "mfa", "totp", "code:", "code is", "your code", "authenticator",
};

// Phrases with which a message hands over a code; plain substrings.
inline constexpr std::array<std::string_view, 21> kAnnouncePhrases = {
    "do not share",
    "don't share",
    "dont share",
    "never share",
    "use this code",
    "use this one-time",
    "use this otp",
    "here is your code",
    "here's your code",
    "your verification code",
    "your one-time",
    "your otp",
    "your code is",
    "your sign-in code",
    "your login code",
    "your security code",
    "your confirmation code",
    "your access code",
    "your passcode",
    "expires in",
    "is your google verification",
};

// Words near which a number is an ordinary number, not a code.
inline constexpr std::array<std::string_view, 26> kOrdinaryWords = {
    "pr",    "err",   "ver",    "bug",    "ref",    "pnr",     "row",     "exit",    "http",
    "port",  "line",  "jira",   "case",   "room",   "page",    "error",   "errno",   "build",
    "order", "issue", "status", "ticket", "flight", "version", "release", "invoice",
};

// Words before a four-digit clock time.
inline constexpr std::array<std::string_view, 7> kClockWords = {
    "at", "by", "till", "until", "after", "before", "around",
};

// Words that ask for a code to be typed in.
inline constexpr std::array<std::string_view, 4> kEntryWords = {"enter", "input", "type", "use"};

// Words after "to" behind a code ("... to sign in").
inline constexpr std::array<std::string_view, 11> kActionWords = {
    "log",    "sign",    "login",    "reset",    "verify",       "signin",
    "access", "confirm", "complete", "continue", "authenticate",
};

// Nouns after "is your" behind a code ("123456 is your code").
inline constexpr std::array<std::string_view, 4> kCodeNouns = {"code", "otp", "pin", "passcode"};

// Phrases of a recovery-code list; plain substrings.
inline constexpr std::array<std::string_view, 10> kRecoveryPhrases = {
    "recovery code",   "backup code",   "recovery key", "backup key",    "seed phrase",
    "recovery phrase", "secret phrase", "mnemonic",     "emergency kit", "scratch code",
};

// Phrases that show a text is the list of recovery codes itself.
inline constexpr std::array<std::string_view, 5> kRecoveryListPhrases = {
    "save these", "keep these", "each code", "can only be used once", "download",
};

// Labels before a password, tried in this order.
inline constexpr std::array<std::string_view, 14> kPasswordLabels = {
    "password:", "password =", "password=",   "password is",   "passwd:",
    "passwd=",   "pwd:",       "pwd=",        "pass:",         "pin:",
    "pin is",    "pin code:",  "passphrase:", "passphrase is",
};

// Words after which the next word is examined as a token.
inline constexpr std::array<std::string_view, 3> kTokenWords = {"token", "token:", "bearer"};

// Published prefixes of secret keys and access tokens, compared with the lower-cased word in
// this order. A prefix that begins with a shorter prefix of the table stands before it.
inline constexpr std::array<std::string_view, 40> kProviderKeyPrefixes = {
    "sk-ant-",                                                                  // Anthropic
    "sk-proj-", "sk-",                                                          // OpenAI
    "sk_live_", "sk_test_", "rk_live_", "rk_test_", "pk_live_", "whsec_",       // Stripe
    "ghp_",     "gho_",     "ghu_",     "ghs_",     "ghr_",     "github_pat_",  // GitHub
    "glpat-",                                                                   // GitLab
    "xoxb-",    "xoxp-",    "xoxa-",    "xoxr-",    "xoxs-",    "xapp-",        // Slack
    "aiza",     "ya29.",                                                        // Google
    "gsk_",                                                                     // Groq
    "hf_",                                                                      // Hugging Face
    "npm_",                                                                     // npm
    "sg.",                                                                      // SendGrid
    "dop_v1_",  "doo_v1_",                                                      // DigitalOcean
    "shpat_",   "shpss_",                                                       // Shopify
    "sq0atp-",  "sq0csp-",                                                      // Square
    "secret_",  "ntn_",                                                         // Notion
    "lin_api_",                                                                 // Linear
    "sk_",      "key-",     "api-",                                             // other services
};

// The two published access-key-id prefixes of Amazon Web Services (long-term, temporary).
inline constexpr std::array<std::string_view, 2> kAwsKeyIdPrefixes = {"AKIA", "ASIA"};

// How every compact JSON Web Token begins: the Base64url form of `{"`.
inline constexpr std::string_view kJwtStart = "eyJ";

}  // namespace kv::sensitive::tables
