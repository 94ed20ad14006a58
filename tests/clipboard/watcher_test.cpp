// The clipboard watcher, one pass at a time, over a clipboard double and a real encrypted
// database: which copies are kept, how they are cut and redacted, how copies join one
// activity, and the copies that must never be kept.
#include "clipboard/watcher.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/store_fixture.h"

namespace kv::clipboard {
namespace {

using platform::ElementKind;

TEST(ClipboardSecrets, WhatLooksLikeAKeyOrToken) {
    const std::pair<std::string, bool> cases[] = {
        {"a1b2c3d4e5f6g7h8i9j0k1l2m3n4o5", true},  // 30 letters and digits
        {"a1b2c3d4e5f6g7h8i9j0k1l", false},        // 23 of them
        {"a1b2c3d4e5f6g7h8i9j0k1l2", true},        // 24
        {"Pa$$w0rd!Pa$$w0rd", true},               // letters, digits and punctuation
        {"abc-def.ghi", false},                    // 11 characters
        {"abcdefghijklmnopqrstuvwxyz", false},     // no digit
        {"1234567890-1234567890", false},          // no letter
        {"a1b2c3d4 e5f6g7h8i9j0k1l2m3", false},    // white space inside
        {"sk-ant-abcdefghijkl", true},             // a provider's prefix
        {"ghp_abcdefghijklmn", true},
        {"xoxb-abcdefghijklm", true},
        {"AKIAABCDEFGHIJKLMNOP", true},
        {"ntn_abcdefghijkl", true},
        {"secret_abcdefghij", true},
        {"eyJhbGciOiJIUzI1NiJ9", true},
        {"Ghp_abcdefghijklmn", false},           // prefixes are compared exactly
        {"  q1w2e3r4t5y6u7i8o9p0a1s2  ", true},  // trimmed first
        {std::string(201, 'a') + "1", false},    // over 200 characters
    };
    for (const auto& [text, secret] : cases) EXPECT_EQ(looks_like_secret(text), secret) << text;
}

class ClipboardTest : public testing::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        auto settings = store::Settings::defaults();
        settings.clipboardEnabled = true;
        settings_ = std::make_unique<base::Guarded<store::Settings>>(std::move(settings));
        WatcherSources s;
        s.clipboard = [this] { return &clipboard_; };
        s.desktop = [this]() -> platform::DesktopWindows* { return &desktop_; };
        s.accessibility = &accessibility_;
        s.now_ms = [this] { return now_; };
        watcher_ = std::make_unique<ClipboardWatcher>(std::move(s));
        window(1, 7001, "/usr/bin/gedit", "notes.txt");
        desktop_.active = 1;
        copy("what was there before the watcher started");
        EXPECT_EQ(pass(), Pass::First);
    }

    void window(platform::WindowId id, int pid, std::string exe, std::string title) {
        desktop_.windows[id] = platform::WindowFacts(pid, std::move(title));
        desktop_.executables[pid] = std::move(exe);
    }
    void copy(std::optional<std::string> text) { clipboard_.text = std::move(text); }
    Pass pass() {
        ClipboardShared shared{*settings_, guarded_store(), paused_, observation_};
        return watcher_->pass(shared);
    }
    Pass copy_and_pass(std::string text, int64_t at) {
        copy(std::move(text));
        now_ = at;
        return pass();
    }
    std::vector<std::string> snapshots() { return rows("SELECT text FROM snapshots ORDER BY id"); }
    store::Settings& settings() { return *base::lock(*settings_); }

    std::unique_ptr<base::Guarded<store::Settings>> settings_;
    std::atomic<bool> paused_{false};
    base::Guarded<std::optional<capture::Observation>> observation_;
    platform::FakeClipboard clipboard_;
    platform::ScriptedDesktop desktop_;
    platform::ScriptedAccessibility accessibility_;
    int64_t now_ = 1'700'000'000'000;
    std::unique_ptr<ClipboardWatcher> watcher_;
};

constexpr const char* kA = "The launch moves to the second week of May";
constexpr const char* kB = "Remember to send the budget to the design team";

TEST_F(ClipboardTest, TheTextFoundAtStartIsNotKeptAndEveryNewCopyIs) {
    testing::LogCapture log;
    EXPECT_EQ(pass(), Pass::Same);
    EXPECT_EQ(copy_and_pass(kA, now_), Pass::Stored);
    EXPECT_EQ(pass(), Pass::Same) << "the same text twice is kept once";
    EXPECT_EQ(copy_and_pass(kB, now_ + 3'000), Pass::Stored);
    EXPECT_EQ(copy_and_pass(kA, now_ + 3'000), Pass::Stored) << "A, B, A keeps A twice";
    auto kept = snapshots();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], std::string("Copied:\n") + kA);
    EXPECT_EQ(kept[1], std::string("Copied:\n") + kB);
    // By now the snapshot store counts "Copied:" among the clipboard's chrome lines.
    EXPECT_TRUE(kept[2].ends_with(kA)) << kept[2];
    EXPECT_EQ(rows("SELECT app_name, app_path, window_title, url, scope FROM activities"),
              std::vector<std::string>{
                  "Clipboard|NULL|The launch moves to the second week of May|NULL|personal"});
    EXPECT_EQ(log.matching("clipboard: kept"),
              (std::vector<std::string>{"clipboard: kept 42 chars", "clipboard: kept 46 chars",
                                        "clipboard: kept 42 chars"}));
    copy(std::nullopt);
    EXPECT_EQ(pass(), Pass::NoText);
}

TEST_F(ClipboardTest, CopiesThatAreRefused) {
    const std::string refused[] = {
        "nineteen characters",               // 19 characters
        "q1w2e3r4t5y6u7i8o9p0a1s2d3f4g5",    // a token
        "Pa$$w0rd!Pa$$w0rd_x",               // a password
        "12 34 56 78 90 -- 12 34 56 78 90",  // no letter at all
    };
    for (const auto& text : refused) EXPECT_EQ(copy_and_pass(text, now_), Pass::Refused) << text;
    EXPECT_EQ(copy_and_pass("nineteen characters", now_), Pass::Refused);
    EXPECT_EQ(pass(), Pass::Same) << "a refused text is not looked at again";
    EXPECT_EQ(copy_and_pass("q1w2e3r4t5 y6u7i8o9p0a1s2d3f4g5", now_), Pass::Stored)
        << "the same characters with a space read as text";
    EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots"), 1);
}

TEST_F(ClipboardTest, ALongCopyIsCutThenRedacted) {
    std::string text =
        "  Card 4111 1111 1111 1111 for ann@example.test " + std::string(5'000, 'x') + "  ";
    EXPECT_EQ(copy_and_pass(text, now_), Pass::Stored);
    std::string kept = snapshots().at(0);
    EXPECT_TRUE(kept.starts_with("Copied:\nCard [redacted card] for [email] xxx"))
        << kept.substr(0, 80);
    // 4,000 characters were kept before redaction shortened them.
    EXPECT_EQ(kept.size(), std::string("Copied:\n").size() + 4'000 - 19 + 15 - 16 + 7);
}

TEST_F(ClipboardTest, CopiesWithinTenMinutesJoinOneActivity) {
    const int64_t t0 = now_;
    copy_and_pass(kA, t0);
    copy_and_pass(kB, t0 + 9 * 60'000);
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 1);
    EXPECT_EQ(number("SELECT ended_at FROM activities"), t0 + 9 * 60'000);
    copy_and_pass(kA, t0 + 20 * 60'000);  // 11 minutes after the last copy
    EXPECT_EQ(rows("SELECT window_title, ended_at - started_at FROM activities ORDER BY id"),
              (std::vector<std::string>{std::string(kA) + "|540000", std::string(kA) + "|1000"}));
    // The same text as the activity's last snapshot (another copy, other white space around
    // it): no snapshot, the end still moves.
    copy_and_pass(std::string("  ") + kA + "\n", t0 + 21 * 60'000);
    EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots"), 3);
    EXPECT_EQ(number("SELECT MAX(ended_at) FROM activities"), t0 + 21 * 60'000);
}

TEST_F(ClipboardTest, NothingCopiedDuringAPauseIsKept) {
    paused_ = true;
    EXPECT_EQ(copy_and_pass(kA, now_), Pass::Paused);
    paused_ = false;
    EXPECT_EQ(pass(), Pass::Same) << "after the pause the text is known, not new";
    // A copy made just before capture resumed, seen only by the first pass after it.
    paused_ = true;
    EXPECT_EQ(pass(), Pass::Same);
    copy(kB);
    paused_ = false;
    EXPECT_EQ(pass(), Pass::Paused);
    EXPECT_EQ(pass(), Pass::Same);
    EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots"), 0);
    EXPECT_EQ(copy_and_pass("A copy made once capture runs again", now_), Pass::Stored);
}

TEST_F(ClipboardTest, TheSwitchStopsReadingButKeepsWhatWasRead) {
    settings().clipboardEnabled = false;
    int reads = clipboard_.reads;
    EXPECT_EQ(copy_and_pass(kA, now_), Pass::Off);
    EXPECT_EQ(clipboard_.reads, reads);
    settings().clipboardEnabled = true;
    EXPECT_EQ(pass(), Pass::Stored) << "differs from the text read before the switch went off";
}

TEST_F(ClipboardTest, CopiesFromNeverCapturedProgramsAndAddresses) {
    window(2, 7002, "/usr/bin/keepassxc", "Passwords");
    desktop_.display_names["/usr/bin/keepassxc"] = "KeePassXC";
    desktop_.active = 2;
    EXPECT_EQ(copy_and_pass(kA, now_), Pass::Excluded);
    desktop_.active.reset();
    EXPECT_EQ(copy_and_pass(kB, now_), Pass::Stored) << "no window in front: kept";

    // A browser on an excluded page: the capture loop's last reading of it knows the address.
    settings().excludedUrlPatterns = {"bank.example.test"};
    window(3, 7003, "/usr/bin/firefox", "Statement");
    desktop_.active = 3;
    capture::Observation last;
    last.app_name = "firefox";
    last.window_title = "Statement";
    last.url = "https://bank.example.test/";
    *base::lock(observation_) = last;
    EXPECT_EQ(copy_and_pass("Account 12 balance is lower than last month", now_), Pass::Excluded);
    // Without that reading the address alone is read from the window.
    *base::lock(observation_) = std::nullopt;
    platform::ScriptedTree page;
    auto root = page.add(std::nullopt, ElementKind::Document, "Statement");
    page.add(root, ElementKind::Edit, std::nullopt, "https://bank.example.test/statement");
    page.add(root, ElementKind::Text, "Balance");
    accessibility_.tree = &page;
    EXPECT_EQ(copy_and_pass("Another line copied from the bank page", now_), Pass::Excluded);
    EXPECT_EQ(page.text_reads, 1) << "only the address is read";
    EXPECT_EQ(copy_and_pass("  A line from some other page entirely  ", now_), Pass::Excluded);
    settings().excludedUrlPatterns.clear();
    EXPECT_EQ(copy_and_pass("A line from a page that may be kept", now_), Pass::Stored);
}

TEST_F(ClipboardTest, AFailedWriteIsLoggedAndTheTextIsNotTriedAgain) {
    testing::LogCapture log;
    exec(
        "CREATE TRIGGER no_clips BEFORE INSERT ON activities BEGIN SELECT RAISE(ABORT, 'disk says "
        "no'); END");
    EXPECT_EQ(copy_and_pass(kA, now_), Pass::Failed);
    EXPECT_EQ(log.matching("clipboard: "), std::vector<std::string>{"clipboard: disk says no"});
    exec("DROP TRIGGER no_clips");
    EXPECT_EQ(pass(), Pass::Same);
}

}  // namespace
}  // namespace kv::clipboard
