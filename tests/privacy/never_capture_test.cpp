// Never-capture decisions and the work scope, each a table over a Settings value.
#include "privacy/never_capture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/record.h"
#include "privacy/org_restrictions.h"
#include "privacy/work_scope.h"

namespace kv::privacy {
namespace {

using Opt = std::optional<std::string_view>;

store::Settings plain() {
    store::Settings s;
    s.excludeMessaging = false;
    s.excludeEmail = false;
    return s;
}

TEST(NameMatching, TrimmedEntriesAsciiCaseFolded) {
    struct Row {
        std::string entry, name;
        bool matches;
    };
    const Row rows[] = {
        {"Slack", "slack", true},      {"Slack", "Slack Beta", false},
        {"  Figma\t", "Figma", true},  {"   ", " ", false},  // a blank entry never matches
        {"Figma", " Figma", false},                          // the name is not trimmed
        {"ÉDITEUR", "éditeur", false},  // outside A-Z letters must be identical
        {"Éditeur", "ÉDITEUR", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(name_matches(row.entry, row.name), row.matches) << row.entry << "|" << row.name;
}

TEST(NeverCapture, TestsInOrder) {
    const store::Settings none = plain();
    store::Settings lists = plain();
    lists.excludedApps = {" Figma "};
    lists.excludedUrlPatterns = {"Bank", "  "};
    store::Settings messaging = plain();
    messaging.excludeMessaging = true;
    store::Settings mail = plain();
    mail.excludeEmail = true;
    store::Settings policy = plain();
    policy.capturePolicy = store::CapturePolicy{};
    policy.capturePolicy->forbiddenApps = {"Steam"};
    policy.capturePolicy->forbiddenUrlPatterns = {"reddit.com"};

    struct Row {
        const char* name;
        const store::Settings& settings;
        std::string app;
        Opt app_id, url;
        bool excluded;
    };
    const Row rows[] = {
        {"the program by its identifier", none, "Anything", "com.kovalune.desktop", std::nullopt,
         true},
        {"identifier in another case", none, "X", "COM.KOVALUNE.DESKTOP", std::nullopt, true},
        {"password manager by name", none, "keepassxc", std::nullopt, std::nullopt, true},
        {"own list", lists, "figma", std::nullopt, std::nullopt, true},
        {"address pattern anywhere, any case", lists, "Firefox", std::nullopt,
         "https://www.MyBANK.example/login", true},
        {"blank pattern excludes nothing", lists, "Firefox", std::nullopt, "https://example.com/",
         false},
        {"no address: patterns never apply", lists, "Firefox", std::nullopt, std::nullopt, false},
        {"messaging app while off", none, "WhatsApp", std::nullopt, std::nullopt, false},
        {"messaging app while on", messaging, "WhatsApp", std::nullopt, std::nullopt, true},
        {"messaging site while on", messaging, "Chrome", std::nullopt, "https://web.whatsapp.com/",
         true},
        {"discord channels", messaging, "Chrome", std::nullopt, "https://discord.com/channels/1/2",
         true},
        {"discord home stays", messaging, "Chrome", std::nullopt, "https://discord.com/", false},
        {"mail app while on", mail, "Microsoft Outlook", std::nullopt, std::nullopt, true},
        {"mail site while on", mail, "Chrome", std::nullopt, "https://mail.google.com/mail/u/0",
         true},
        {"forbidden app", policy, "steam", std::nullopt, std::nullopt, true},
        {"forbidden site", policy, "Chrome", std::nullopt, "https://old.reddit.com/r/x", true},
        {"ordinary window", policy, "Chrome", "chrome", "https://example.com/", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(is_excluded(row.settings, row.app, row.app_id, row.url), row.excluded)
            << row.name;
}

TEST(WorkScope, WhichListDecides) {
    const store::Settings none = plain();
    store::Settings confirmed = plain();
    confirmed.workScopeConfirmed = true;
    store::Settings one_pattern = plain();
    one_pattern.workUrlPatterns = {"acme.example"};
    store::Settings org = confirmed;
    org.capturePolicy = store::CapturePolicy{};
    org.capturePolicy->requiredApps = {"Steam"};
    org.capturePolicy->requiredUrlPatterns = {"intranet.acme"};

    struct Row {
        const char* name;
        const store::Settings& settings;
        std::string app;
        Opt url;
        std::string_view scope;
        std::string reason;
    };
    const Row rows[] = {
        {"default work app", none, "slack", std::nullopt, kWork,
         "slack is a default work app. Edit the list in Settings, Work scope"},
        {"default work site", none, "Firefox", "https://github.com/acme/repo", kWork,
         "github.com is a default work site. Edit the list in Settings, Work scope"},
        {"default site without ://", none, "Firefox", "github.com/acme", kWork,
         "This site is a default work site. Edit the list in Settings, Work scope"},
        {"personal by default", none, "Spotify", std::nullopt, kPersonal,
         "Spotify, marked as work"},
        {"confirmed and empty lists", confirmed, "Slack", "https://github.com/", kPersonal,
         "Slack, marked as work"},
        {"one pattern: Slack is personal", one_pattern, "Slack", std::nullopt, kPersonal,
         "Slack, marked as work"},
        {"one pattern matches", one_pattern, "Slack", "https://wiki.acme.example/page", kWork,
         "You marked wiki.acme.example as work"},
        {"organisation app", org, "Steam", std::nullopt, kWork,
         "Your organisation counts Steam as work"},
        {"organisation site", org, "Chrome", "https://intranet.acme/x", kWork,
         "Your organisation counts intranet.acme as work"},
        {"empty app name", none, "", std::nullopt, kPersonal, "Marked as work"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(scope_of(row.settings, row.app, row.url), row.scope) << row.name;
        EXPECT_EQ(scope_reason(row.settings, row.app, row.url), row.reason) << row.name;
    }
}

TEST(WorkScope, PatternsSeeHostAndPathOnly) {
    store::Settings own = plain();
    own.workUrlPatterns = {"acme.example", "https://git.example/team"};
    struct Row {
        std::string url;
        std::string_view scope;
    };
    const Row rows[] = {
        {"https://acme.example/wiki", kWork},
        {"https://news.example/?ref=acme.example", kPersonal},
        {"https://news.example/page#acme.example", kPersonal},
        {"https://acme.example@evil.example/", kPersonal},  // user information is no host
        {"https://git.example/team/repo", kWork},           // a pattern with its scheme
        {"http://git.example/team/repo", kPersonal},
        {"acme.example/notes?x=1", kWork},
    };
    for (const Row& row : rows) EXPECT_EQ(scope_of(own, "Firefox", row.url), row.scope) << row.url;
    // The default sites follow the same rule.
    EXPECT_EQ(scope_of(plain(), "Firefox", "https://example.com/?next=github.com"), kPersonal);
    EXPECT_EQ(work_match_text("HTTPS://User@Git.Example:8443/Team?q=1#top"),
              "https://git.example:8443/team");
}

TEST(OrgRestrictions, SeatAndPolicy) {
    EXPECT_EQ(
        json::to_text(restrictions_record(std::nullopt, std::nullopt)),
        R"({"seated":false,"trainingUpload":true,"publicConnectors":true,"mirror":null,"orgName":""})");
    const store::OrgSeat seat{.orgName = "Acme", .serverUrl = "https://org.acme.example//"};
    EXPECT_EQ(
        json::to_text(restrictions_record(seat, std::nullopt)),
        R"({"seated":true,"trainingUpload":false,"publicConnectors":false,"mirror":"https://org.acme.example","orgName":"Acme"})");
    store::Settings s;
    s.capturePolicy = store::CapturePolicy{};
    s.capturePolicy->allowPublicConnectors = true;
    const OrgRestrictions r = org_restrictions(s, seat);
    EXPECT_FALSE(r.trainingUpload);
    EXPECT_TRUE(r.publicConnectors);
}

}  // namespace
}  // namespace kv::privacy
