// Capture's activities on a real encrypted database: readings extend, resume, close or start
// activities, trivial visits leave no row, and texts reach the snapshot store at most every
// 30 seconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/activity_tracking.h"
#include "support/store_fixture.h"

namespace kv::capture {
namespace {

Observation reading(std::string app, std::string title, std::optional<std::string> url = {},
                    std::optional<std::string> text = {}) {
    return Observation{.app_name = app,
                       .window_title = std::move(title),
                       .app_id = std::nullopt,
                       .app_path = "/usr/bin/" + app,
                       .url = std::move(url),
                       .text = std::move(text)};
}

class CaptureActivities : public testing::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        state_.hooks.trivial_discarded = [this](std::string_view app) {
            discarded_.emplace_back(app);
        };
        state_.data_dir = dir_.path();
    }

    bool see(const std::optional<Observation>& observation, int64_t now) {
        auto changed = observe(state_, store(), observation, now, "personal");
        EXPECT_TRUE(changed) << changed.error();
        return changed.value_or(false);
    }
    int64_t open_id() const { return state_.open ? state_.open->id : -1; }

    CaptureState state_;
    std::vector<std::string> discarded_;
};

TEST_F(CaptureActivities, LeavingWithinThreeSecondsWithoutTextDeletesTheRow) {
    EXPECT_TRUE(see(reading("Files", "Downloads"), 0));
    EXPECT_TRUE(see(reading("Editor", "notes.md"), 2'999));  // the row of the brief visit goes
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities WHERE app_name = 'Files'"), 0);
    EXPECT_EQ(discarded_, (std::vector<std::string>{"/usr/bin/Files"}));

    EXPECT_FALSE(see(reading("Editor", "notes.md"), 6'000));  // 3,001 ms long now
    EXPECT_TRUE(see(reading("Files", "Downloads"), 7'000));
    EXPECT_FALSE(
        see(reading("Files", "Downloads", std::nullopt, "Report.pdf\nBudget.xlsx"), 7'500));
    EXPECT_TRUE(see(std::nullopt, 8'000));   // paused: closes it; with its snapshot it stays
    EXPECT_FALSE(see(std::nullopt, 8'500));  // nothing open any more
    EXPECT_EQ(
        rows("SELECT app_name, started_at, ended_at, snapshot_count FROM activities ORDER BY id"),
        (std::vector<std::string>{"Editor|2999|6000|0", "Files|7000|7500|1"}));
    EXPECT_EQ(state_.recent.size(), 2u);
    EXPECT_EQ(discarded_.size(), 1u);
}

TEST_F(CaptureActivities, ComingBackWithinNinetySecondsContinuesTheActivity) {
    see(reading("Editor", "(2) notes.md"), 0);
    const int64_t first = open_id();
    EXPECT_FALSE(see(reading("Editor", "\u2022 notes.md"), 4'000));  // same cleaned title: extended
    see(reading("Mail", "Inbox"), 10'000);
    EXPECT_TRUE(see(reading("Editor", "notes.md"), 94'000));  // last seen at 4 s: 90 s ago
    EXPECT_EQ(open_id(), first);
    EXPECT_EQ(number("SELECT ended_at FROM activities WHERE id = " + std::to_string(first)),
              94'000);

    see(reading("Mail", "Inbox"), 100'000);
    see(reading("Editor", "notes.md"), 194'001);  // more than 90 s after it was last seen
    EXPECT_NE(open_id(), first);
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities WHERE app_name = 'Editor'"), 2);
}

TEST_F(CaptureActivities, AGapLongerThanTheCycleGapStartsAgain) {
    state_.gap_ms = 15'000;
    see(reading("Editor", "notes.md"), 0);
    const int64_t first = open_id();
    EXPECT_FALSE(see(reading("Editor", "notes.md"), 15'000));
    EXPECT_TRUE(
        see(reading("Editor", "notes.md"), 30'001));  // closed, then resumed from the recent list
    EXPECT_EQ(open_id(), first);
}

TEST_F(CaptureActivities, AddressesAreAdoptedInMemoryAndMustAgreeToResume) {
    see(reading("Firefox", "Docs"), 0);
    const int64_t page = open_id();
    EXPECT_FALSE(see(reading("Firefox", "Docs", "https://example.com/a"), 5'000));
    EXPECT_EQ(state_.open->key.url, "https://example.com/a");
    EXPECT_EQ(
        text("SELECT COALESCE(url, 'NULL') FROM activities WHERE id = " + std::to_string(page)),
        "NULL");
    EXPECT_FALSE(
        see(reading("Firefox", "Docs"), 10'000));  // no address extends one with an address

    see(reading("Mail", "Inbox"), 20'000);
    see(reading("Firefox", "Docs", "https://example.com/b", "page b"),
        25'000);  // another address: a new one
    EXPECT_NE(open_id(), page);
    const int64_t other = open_id();
    see(reading("Mail", "Inbox"), 30'000);
    see(reading("Firefox", "Docs"), 35'000);  // no address: the newest matching recent one
    EXPECT_EQ(open_id(), other);
}

TEST_F(CaptureActivities, TextsAreCleanedAndStoredAtMostEveryThirtySeconds) {
    state_.redact_contacts = true;
    state_.screenshots = true;
    std::vector<int64_t> pictures_for;
    state_.hooks.take_picture = [&](const std::filesystem::path& data_dir, int64_t activity_id,
                                    int64_t at) {
        EXPECT_EQ(data_dir, dir_.path());
        pictures_for.push_back(activity_id);
        return std::optional<std::string>(
            (data_dir / "shots" / (std::to_string(activity_id) + "-" + std::to_string(at) + ".jpg"))
                .string());
    };
    const std::string body = "Mail ann@example.com about card 4111 1111 1111 1111 today";
    see(reading("Mail", "Inbox", std::nullopt, "  " + body + "\n"), 0);
    const int64_t id = open_id();
    see(reading("Mail", "Inbox", std::nullopt, body + " again"), 29'999);  // too soon: not read
    see(reading("Mail", "Inbox", std::nullopt, "   "), 30'000);            // blank: nothing
    see(reading("Mail", "Inbox", std::nullopt, body + " later"), 30'001);
    EXPECT_EQ(rows("SELECT text, image IS NOT NULL FROM snapshots ORDER BY id"),
              (std::vector<std::string>{"Mail [email] about card [redacted card] today|1",
                                        "Mail [email] about card [redacted card] today later|1"}));
    EXPECT_EQ(pictures_for, (std::vector<int64_t>{id, id}));

    // A resumed activity keeps its text time.
    see(reading("Editor", "x"), 31'000);
    see(reading("Mail", "Inbox", std::nullopt, "resumed text"), 40'000);
    EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots"), 2);
    see(reading("Mail", "Inbox", std::nullopt, "resumed text"), 60'001);
    EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots"), 3);
}

TEST_F(CaptureActivities, TheNinthClosedActivityPushesTheOldestOut) {
    for (int i = 0; i < 10; ++i)
        see(reading("App" + std::to_string(i), "w", std::nullopt, "some text here"), i * 5'000);
    EXPECT_EQ(state_.recent.size(), 8u);
    EXPECT_EQ(state_.recent.front().key.app, "/usr/bin/App1");
    EXPECT_EQ(state_.recent.back().key.app, "/usr/bin/App8");
}

TEST_F(CaptureActivities, ADeletedActivityIsNotContinuedButStartedAnew) {
    // The open one deleted (delete_activity), then the recent ones too (wipe_all).
    see(reading("Editor", "notes.md", std::nullopt, "first text"), 0);
    exec("DELETE FROM activities");
    EXPECT_TRUE(see(reading("Editor", "notes.md", std::nullopt, "later text"), 5'000));
    EXPECT_EQ(rows("SELECT window_title, started_at FROM activities"),
              std::vector<std::string>{"notes.md|5000"});
    EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots"), 1);

    // Deleted, and its id taken by another writer's activity (a capture asked for): that one
    // is left alone.
    exec("DELETE FROM activities");
    exec(
        "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) VALUES "
        "('Note', 'n', 6000, 6000, 'personal')");
    EXPECT_TRUE(see(reading("Editor", "notes.md"), 8'000));
    EXPECT_EQ(rows("SELECT window_title, started_at, ended_at FROM activities ORDER BY id"),
              (std::vector<std::string>{"n|6000|6000", "notes.md|8000|8000"}));

    see(reading("Mail", "Inbox", std::nullopt, "mail text"), 10'000);  // the editor becomes recent
    exec("DELETE FROM activities");
    EXPECT_TRUE(see(reading("Editor", "notes.md", std::nullopt, "again"), 20'000));
    EXPECT_TRUE(state_.recent.empty() || state_.recent.back().key.app != "/usr/bin/Editor");
    EXPECT_EQ(rows("SELECT window_title, started_at FROM activities"),
              std::vector<std::string>{"notes.md|20000"});
}

TEST_F(CaptureActivities, SecretsInTitlesAndAddressesAreStoredRedacted) {
    struct Case {
        const char* title;
        std::optional<std::string> url;
        const char* stored;  // window_title | url as the row holds them
    };
    const Case cases[] = {
        {"Your verification code is 482913 - Mail", std::nullopt,
         "Your verification code is [code] - Mail|"},
        {"(3) Card 4111 1111 1111 1111 - Bank", std::nullopt, "Card [redacted card] - Bank|"},
        {"Rotated key sk-proj-abcdefghij0123456789", std::nullopt, "Rotated key [redacted key]|"},
        {"Pay", "https://shop.example.com/pay?card=4111111111111111",
         "Pay|https://shop.example.com/pay?card=[redacted card]"},
        {"Sign in", "https://example.com/join?password=hunter22",
         "Sign in|https://example.com/join?password=[redacted password]"},
        {"Launch plan", "https://docs.example.com/plan",
         "Launch plan|https://docs.example.com/plan"},
    };
    int64_t at = 0;
    for (const Case& c : cases) {
        exec("DELETE FROM activities");
        see(reading("Mail", c.title, c.url, "some text"), at);
        EXPECT_EQ(rows("SELECT window_title, coalesce(url, '') FROM activities"),
                  std::vector<std::string>{c.stored})
            << c.title;
        // The next reading of the same window extends the same activity.
        EXPECT_FALSE(see(reading("Mail", c.title, c.url), at + 2'000)) << c.title;
        at += 200'000;
    }
}

// Sign-in, reset and console links carry their secret in the query: each value goes by its
// name or its shape, and the row keeps where the user was (scheme, host, path).
TEST_F(CaptureActivities, SecretsInAnAddresssQueryAreStoredRedactedWithItsHost) {
    const std::string jwt =
        "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
        "dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
    struct Case {
        std::string url;
        std::string secret;
        std::string stored;
    };
    const Case cases[] = {
        {"https://auth.example.com/verify?token=" + jwt, jwt,
         "https://auth.example.com/verify?token=[redacted key]"},
        {"https://accounts.example.org/reset?code=482913", "482913",
         "https://accounts.example.org/reset?code=[code]"},
        {"https://platform.example.ai/settings?access_token=sk-proj-abcdefghij0123456789",
         "sk-proj-abcdefghij0123456789",
         "https://platform.example.ai/settings?access_token=[redacted key]"},
        {"https://files.example.net/download?token=9f86d081884c7d659a2feaa0c55ad015",
         "9f86d081884c7d659a2feaa0c55ad015",
         "https://files.example.net/download?token=[redacted key]"},
        {"https://console.example.com/keys?api_key=AKIAIOSFODNN7EXAMPLE", "AKIAIOSFODNN7EXAMPLE",
         "https://console.example.com/keys?api_key=[redacted key]"},
        {"https://git.example.com/login?key=ghp_abcdefghijklmnopqrstuvwxyz0123456789",
         "ghp_abcdefghijklmnopqrstuvwxyz0123456789",
         "https://git.example.com/login?key=[redacted key]"},
        {"https://bank.example.com/login?otp=482913", "482913",
         "https://bank.example.com/login?otp=[code]"},
        {"https://shop.example.com/pay?card=4111111111111111", "4111111111111111",
         "https://shop.example.com/pay?card=[redacted card]"},
    };
    int64_t at = 0;
    for (const Case& c : cases) {
        const ActivityKey key = copy_activity_key(reading("Chromium", "Sign in", c.url));
        ASSERT_TRUE(key.url) << c.url;
        EXPECT_EQ(*key.url, c.stored);
        EXPECT_EQ(key.url->find(c.secret), std::string::npos) << *key.url;
        exec("DELETE FROM activities");
        see(reading("Chromium", "Sign in", c.url, "some text"), at);
        EXPECT_EQ(rows("SELECT url FROM activities"), std::vector<std::string>{c.stored});
        at += 200'000;
    }
    // An address in a title is cleaned the same way.
    EXPECT_EQ(copy_activity_key(reading("Terminal", "curl https://x.example.com/?key=" +
                                                        cases[5].secret + " - Terminal"))
                  .title,
              "curl https://x.example.com/?key=[redacted key] - Terminal");
}

TEST_F(CaptureActivities, StateAfterFailures) {
    see(reading("Editor", "a", std::nullopt, "some text"), 0);
    exec(
        "CREATE TRIGGER refuse_end BEFORE UPDATE OF ended_at ON activities BEGIN SELECT "
        "RAISE(ABORT, 'busy'); END");
    auto extended =
        observe(state_, store(), reading("Editor", "a", "https://example.com/"), 5'000, "personal");
    ASSERT_FALSE(extended);
    ASSERT_TRUE(state_.open);  // still open, seen now, with the adopted address
    EXPECT_EQ(state_.open->last_seen, 5'000);
    EXPECT_EQ(state_.open->key.url, "https://example.com/");
    exec("DROP TRIGGER refuse_end");

    exec(
        "CREATE TRIGGER refuse_new BEFORE INSERT ON activities BEGIN SELECT RAISE(ABORT, 'full'); "
        "END");
    EXPECT_FALSE(observe(state_, store(), reading("Mail", "Inbox"), 10'000, "personal"));
    EXPECT_FALSE(state_.open);  // the editor went to the recent list, the mail never opened
    EXPECT_EQ(state_.recent.size(), 1u);
    exec("DROP TRIGGER refuse_new");
    EXPECT_TRUE(see(reading("Mail", "Inbox"), 11'000));  // tried again
    EXPECT_TRUE(state_.open);
}

}  // namespace
}  // namespace kv::capture
