// The capture and screen commands through the dispatcher, over a real encrypted database. No
// X display here (DISPLAY is unset for the call): capture now falls back to the capture
// thread's last reading, which the tests set; the real windows are in the Display suite.
#include "commands/capture_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "bridge/command_caller.h"
#include "commands/capture_now.h"
#include "shell/host/host.h"
#include "state/shell_services.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandCaller;
using testing::ScopedEnv;

std::string text_of(state::AppState& state, const std::string& sql) {
    auto value = base::lock(state.store)->db().query_text(sql);
    return value && *value ? **value : "(none)";
}
int64_t number_of(state::AppState& state, const std::string& sql) {
    auto value = base::lock(state.store)->db().query_int64(sql);
    return value && *value ? **value : -1;
}

class CaptureCommands : public ::testing::Test {
  protected:
    // No display: the worker threads open no X connection, so nothing of the developer's own
    // desktop is read; no session bus: the accessibility switch is never touched.
    CaptureCommands() {
        env_.set("DISPLAY", std::nullopt).set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    }
    ScopedEnv env_;
    CommandCaller program;
};

capture::Observation editor_reading() {
    capture::Observation seen;
    seen.app_name = "Editor";
    seen.window_title = "Launch plan";
    seen.app_path = "/usr/bin/editor";
    seen.url = "https://docs.example.com/plan?owner=bob@example.com";
    seen.text = "Pay with 4111 1111 1111 1111\nWrite to ada@example.com about the launch\n";
    return seen;
}

TEST_F(CaptureCommands, TheLastReadingIsCapturedCleanedAndMarkedUrgent) {
    state::AppState& state = program.manage_state();
    // An older pending activity that ended long ago: the engine would otherwise take it first.
    auto older =
        base::lock(state.store)
            ->insert_activity("Mail", std::nullopt, "Inbox", std::nullopt, 1'000, "personal");
    ASSERT_TRUE(older);
    ASSERT_TRUE(
        base::lock(state.store)->add_snapshot(*older, "an older text worth a memory", 1'000));
    *base::lock(state.observation) = editor_reading();

    EXPECT_EQ(program.call("capture_now"), "ok: \"Launch plan\"");
    const int64_t id = number_of(state, "SELECT MAX(id) FROM activities");
    EXPECT_EQ(
        text_of(state, "SELECT memory_status FROM activities WHERE id = " + std::to_string(id)),
        "urgent");
    EXPECT_EQ(
        text_of(state,
                "SELECT app_name || '|' || window_title || '|' || url FROM activities WHERE id = " +
                    std::to_string(id)),
        "Editor|Launch plan|https://docs.example.com/plan?owner=bob@example.com");
    // As composed (kept raw), and as stored for reading (blank lines cleaned away).
    EXPECT_EQ(
        text_of(state, "SELECT raw_text FROM snapshots WHERE activity_id = " + std::to_string(id)),
        "Captured on request from Editor · Launch plan\n"
        "https://docs.example.com/plan?owner=[email]\n\n"
        "Pay with [redacted card]\nWrite to [email] about the launch");
    EXPECT_EQ(
        text_of(state, "SELECT text FROM snapshots WHERE activity_id = " + std::to_string(id)),
        "Captured on request from Editor · Launch plan\n"
        "https://docs.example.com/plan?owner=[email]\n"
        "Pay with [redacted card]\nWrite to [email] about the launch");
    auto next = base::lock(state.store)->next_activity_for_memory(base::now_ms() - 120'000);
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->id, id) << "the engine takes the request before the older pending activity";
    EXPECT_TRUE(state.engine_wake->load());
    EXPECT_EQ(program.emitted("memories-changed").size(), 1u);
}

TEST_F(CaptureCommands, ASecretInTheTitleIsStoredAndAnsweredRedacted) {
    state::AppState& state = program.manage_state();
    capture::Observation seen = editor_reading();
    seen.app_name = "Mail";
    seen.window_title = "Your verification code is 482913 - Mail";
    seen.url = "https://mail.example.com/join?password=hunter22";
    *base::lock(state.observation) = seen;
    EXPECT_EQ(program.call("capture_now"), "ok: \"Your verification code is [code] - Mail\"");
    EXPECT_EQ(text_of(state, "SELECT window_title || '|' || url FROM activities"),
              "Your verification code is [code] - Mail|"
              "https://mail.example.com/join?password=[redacted password]");
    // Nothing stored holds the code: not the row, not its snapshot.
    EXPECT_EQ(
        number_of(
            state,
            "SELECT COUNT(*) FROM activities a JOIN snapshots s ON s.activity_id = a.id "
            "WHERE a.window_title || a.url || s.text || coalesce(s.raw_text, '') LIKE '%482913%' "
            "OR a.url || s.text || coalesce(s.raw_text, '') LIKE '%hunter22%'"),
        0);
}

TEST_F(CaptureCommands, ABlankTitleIsLabelledByTheProgram) {
    state::AppState& state = program.manage_state();
    capture::Observation seen = editor_reading();
    seen.window_title = "   ";
    seen.url.reset();
    seen.text.reset();
    *base::lock(state.observation) = seen;
    EXPECT_EQ(program.call("capture_now"), "ok: \"Editor\"");
    EXPECT_EQ(text_of(state, "SELECT text FROM snapshots"),
              "Captured on request from Editor · Editor");
}

TEST_F(CaptureCommands, TheLogNamesTheProgramAndNeverTheWindowsTitle) {
    struct Case {
        const char* app;
        const char* title;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"firefox-esr", "Quill and Fern release checklist — Mozilla Firefox",
         "https://wiki.example.com/quill/release"},
        {"Editor", "Anna Berg: quarterly budget review.odt", std::nullopt},
    };
    state::AppState& state = program.manage_state();
    for (const auto& c : cases) {
        testing::LogCapture log;
        capture::Observation seen = editor_reading();
        seen.app_name = c.app;
        seen.window_title = c.title;
        seen.url = c.url;
        *base::lock(state.observation) = seen;
        ASSERT_EQ(program.call("capture_now"), "ok: " + json(c.title).dump());
        const int64_t id = number_of(state, "SELECT MAX(id) FROM activities");
        EXPECT_EQ(log.matching(fmt::format("capture: asked for {} · {}", id, c.app)).size(), 1u)
            << c.app;
        for (const std::string& line : log.messages()) {
            EXPECT_EQ(line.find(c.title), std::string::npos) << line;
            EXPECT_EQ(line.find("release checklist"), std::string::npos) << line;
            EXPECT_EQ(line.find("budget review"), std::string::npos) << line;
        }
    }
}

TEST_F(CaptureCommands, WhatCaptureNeverKeepsIsRefusedAndNothingIsStored) {
    struct Case {
        const char* name;
        std::string app;
        std::optional<std::string> url;
        std::vector<std::string> excluded_apps;
        std::vector<std::string> excluded_urls;
    };
    const Case cases[] = {
        {"a password manager", "KeePassXC", std::nullopt, {}, {}},
        {"the user's excluded program", "Editor", std::nullopt, {"editor"}, {}},
        {"the user's excluded address",
         "Editor",
         "https://bank.example.com/login",
         {},
         {"bank.example"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandCaller caller;
        store::Settings settings = store::Settings::defaults();
        settings.excludedApps = c.excluded_apps;
        settings.excludedUrlPatterns = c.excluded_urls;
        state::AppState& state = caller.manage_state(settings);
        capture::Observation seen = editor_reading();
        seen.app_name = c.app;
        seen.url = c.url;
        *base::lock(state.observation) = seen;
        EXPECT_EQ(caller.call("capture_now"), "error: " + std::string(kNeverCaptured));
        EXPECT_EQ(number_of(state, "SELECT COUNT(*) FROM activities"), 0);
        EXPECT_TRUE(caller.emitted("memories-changed").empty());
    }
}

TEST_F(CaptureCommands, NothingReadAndNothingKeptIsNothingToCapture) {
    state::AppState& state = program.manage_state();
    EXPECT_EQ(program.call("capture_now"), "error: Nothing in front to capture.");
    EXPECT_EQ(number_of(state, "SELECT COUNT(*) FROM activities"), 0);
}

TEST_F(CaptureCommands, PausingSetsTheFlagAndTheTrayItem) {
    state::AppState& state = program.manage_state();
    *base::lock(state.pause_item) = shell::MenuItem(program.host(), "pause");
    const std::pair<bool, const char*> steps[] = {
        {true, "Resume capture"}, {true, "Resume capture"}, {false, "Pause capture"}};
    for (auto [paused, text] : steps) {
        EXPECT_EQ(program.call("set_paused", {{"paused", paused}}), "ok: null");
        EXPECT_EQ(state.paused.load(), paused);
        auto calls = program.host().calls_of("set_menu_item_text");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back()["text"], text);
    }
}

TEST_F(CaptureCommands, TheScreenContextIsWhatTheOverlayKept) {
    program.manage_state();
    EXPECT_EQ(program.call("screen_context"), "ok: null");

    const state::ShellServices before = state::shell_services();
    state::change_shell_services([](state::ShellServices& s) {
        s.read_foreground = [](bool) {
            capture::Observation seen;
            seen.app_name = "Editor";
            seen.window_title = "Notes";
            seen.text = "Grüße aus Köln\n";  // 15 characters, 18 bytes
            return std::optional(seen);
        };
        s.is_excluded = nullptr;
        s.clean_lines = nullptr;
    });
    EXPECT_EQ(program.call("show_overlay"), "ok: null");
    state::set_shell_services(before);
    EXPECT_EQ(program.call("screen_context"),
              R"(ok: {"appName":"Editor","windowTitle":"Notes","url":null,"chars":15})");
}

TEST(CaptureCommandRules, TheIconHostOfAnAddress) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"https://ada:secret@www.www.GitHub.com:8443/acme/repo", "GitHub.com"},
        {"http://intranet:8080/wiki", std::nullopt},
        {"docs.example.com/page/1", "docs.example.com"},
        {"https://a.example.org://b.example.net/x", "a.example.org"},
        {"https://www./", std::nullopt},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(icon_host(url), host) << url.value_or("(none)");
}

TEST_F(CaptureCommands, SourceIconsNeverFail) {
    program.manage_state();
    EXPECT_EQ(program.call("source_icon", {{"app", "Nothing Like This"}, {"url", nullptr}}),
              "ok: null");
    EXPECT_EQ(program.call("source_icon",
                           {{"app", "Nothing Like This"}, {"url", "http://intranet:8080/"}}),
              "ok: null");
}

TEST_F(CaptureCommands, OnlyPicturesOfTheShotsFolderAreHandedOut) {
    program.manage_state();
    const fs::path shots = program.data_dir() / "shots";
    fs::create_directories(shots);
    std::ofstream(shots / "7-1000.jpg", std::ios::binary) << "\xff\xd8\xff";
    std::ofstream(program.data_dir() / "outside.jpg", std::ios::binary) << "\xff\xd8\xff";
    fs::create_symlink(program.data_dir() / "outside.jpg", shots / "link.jpg");
    const std::pair<std::string, std::string> cases[] = {
        {(shots / "7-1000.jpg").string(), "ok: \"data:image/jpeg;base64,/9j/\""},
        {(shots / "../memory.db").string(), "error: not a Kovalune picture"},
        {"/etc/passwd", "error: not a Kovalune picture"},
        {(shots / "link.jpg").string(), "error: not a Kovalune picture"},
        {(shots / "missing.jpg").string(), "error: no such picture"},
    };
    for (const auto& [path, answer] : cases)
        EXPECT_EQ(program.call("snapshot_image", {{"path", path}}), answer) << path;
}

TEST_F(CaptureCommands, ScopeCountsCoverTheClampedDaysUpToNow) {
    state::AppState& state = program.manage_state();
    const int64_t now = base::now_ms();
    const int64_t day = kDayMs;
    auto add = [&](int64_t at, const char* scope) {
        ASSERT_TRUE(base::lock(state.store)
                        ->insert_activity("App", std::nullopt, "t", std::nullopt, at, scope));
    };
    add(now - day / 2, "work");  // within one day
    add(now - day / 2, "personal");
    add(now - 2 * day, "work");          // two days ago
    add(now - 3'000 * day, "personal");  // within 3,650 days
    add(now - 3'700 * day, "work");      // beyond every span
    add(now + 60'000, "work");           // after now
    const std::pair<int64_t, const char*> cases[] = {
        {0, "[1,1]"}, {-5, "[1,1]"}, {1, "[1,1]"}, {3, "[2,1]"}, {10'000, "[2,2]"}};
    for (auto [days, counts] : cases)
        EXPECT_EQ(program.call("scope_counts", {{"days", days}}), std::string("ok: ") + counts)
            << days;
    EXPECT_EQ(program.call("scope_counts", {{"days", "7"}}).rfind("error: invalid args `days`", 0),
              0u);
}

TEST_F(CaptureCommands, RescopingChangesWhatTheNewRulesSayOnce) {
    state::AppState& state = program.manage_state();
    const int64_t now = base::now_ms();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(base::lock(state.store)
                        ->insert_activity("Figma", std::nullopt, "Design", std::nullopt,
                                          now - i * 1'000, "personal"));
    ASSERT_TRUE(base::lock(state.store)
                    ->insert_activity("Figma", std::nullopt, "Old", std::nullopt, now - 30 * kDayMs,
                                      "personal"));
    base::lock(state.settings)->workApps = {"Figma"};
    EXPECT_EQ(program.call("rescope_recent", {{"days", 7}}), "ok: 3");
    EXPECT_EQ(program.call("rescope_recent", {{"days", 7}}), "ok: 0");
    EXPECT_EQ(number_of(state, "SELECT COUNT(*) FROM activities WHERE scope = 'personal'"), 1);
}

TEST_F(CaptureCommands, ThePrivacyListsAndThePermissionAnswers) {
    program.manage_state();
    const std::string lists = program.call("get_privacy_lists");
    ASSERT_EQ(lists.rfind("ok: ", 0), 0u) << lists;
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(lists.substr(4));
    std::vector<std::pair<std::string, size_t>> sizes;
    for (const auto& [key, list] : parsed.items()) sizes.emplace_back(key, list.size());
    EXPECT_EQ(sizes, (std::vector<std::pair<std::string, size_t>>{{"alwaysSkipped", 30},
                                                                  {"messagingApps", 6},
                                                                  {"messagingSites", 7},
                                                                  {"emailApps", 5},
                                                                  {"emailSites", 6},
                                                                  {"suggestedWorkApps", 19},
                                                                  {"suggestedWorkUrls", 14}}));
    EXPECT_EQ(parsed["alwaysSkipped"][25], "KeePassXC");
    EXPECT_EQ(program.call("reset_accessibility"), "ok: null");
    EXPECT_EQ(program.call("request_accessibility"), "ok: true");
    EXPECT_EQ(program.call("request_accessibility"), "ok: true");
    const std::string screen = program.call("request_screen_recording");
    EXPECT_TRUE(screen == "ok: true" || screen == "ok: false") << screen;
}

TEST_F(CaptureCommands, RecordingWithoutADisplayIsRefusedInsideTheWalksFolder) {
    program.manage_state();
    EXPECT_EQ(program.call("record_screen", {{"seconds", 1}, {"name", "../../escape"}}),
              "error: could not start the recorder: there is no X display (DISPLAY is not set)");
    EXPECT_TRUE(fs::is_directory(program.data_dir() / "walks"));
    EXPECT_FALSE(fs::exists(program.data_dir().parent_path() / "escape.mov"));
}

TEST(CaptureCommandRules, RecordingLengthsAndTheRecorder) {
    const std::pair<uint32_t, uint32_t> lengths[] = {{0, 3}, {1, 3},     {3, 3},
                                                     {4, 4}, {900, 900}, {5'000, 900}};
    for (auto [asked, recorded] : lengths) EXPECT_EQ(recording_length(asked), recorded) << asked;
    const auto argv = recorder_arguments(":7", 3, "/data/walks/walk.mov");
    EXPECT_EQ(argv.front(), "ffmpeg");
    EXPECT_EQ(argv.back(), "/data/walks/walk.mov");
    EXPECT_NE(std::find(argv.begin(), argv.end(), ":7"), argv.end());
    EXPECT_NE(std::find(argv.begin(), argv.end(), "x11grab"), argv.end());
}

}  // namespace
}  // namespace kv::commands
