#include "app/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/clock.h"
#include "meetings/helper_events.h"
#include "support/child.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

namespace kv::app {
namespace {

// Runs with TZ set to `zone`, and puts the old value back.
class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> old_;
};

TEST(TrayMenu, ItemsInMenuOrderWithTheirTexts) {
    store::Settings settings;
    settings.dictateShortcut = "Alt+Cmd+D";
    auto items = tray_menu_items(settings);
    std::vector<std::string> lines;
    for (const auto& item : items)
        lines.push_back(item.id + "|" + item.text + (item.checked ? "|checked" : ""));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "recall|Recall\u2026\tCtrl+Alt+Space",
                         "capture|Capture my screen",
                         "meeting|Record meeting",
                         "dictate|Dictate\tAlt+Cmd+D",
                         "open|Open Kovalune",
                         "guide|Guide",
                         "pause|Pause capture",
                         "notch|Show pill|checked",
                         "|",
                         "quit|Quit Kovalune",
                     }));
    EXPECT_EQ(items[7].kind, shell::MenuItemKind::Check);
    EXPECT_EQ(items[8].kind, shell::MenuItemKind::Separator);

    settings.notchEnabled = false;
    EXPECT_EQ(tray_menu_items(settings)[7].text, "Turn on pill");
    EXPECT_FALSE(tray_menu_items(settings)[7].checked);
    shell::TrayConfig tray = tray_config(settings);
    EXPECT_EQ(tray.id, "main");
    EXPECT_EQ(tray.tooltip, "Kovalune");
    EXPECT_EQ(std::vector<uint8_t>(tray.icon_png.begin(), tray.icon_png.begin() + 4),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
}

// The tray shows the icon that the desktop entry names: the same picture as the 32-pixel PNG
// installed into the icon theme.
TEST(TrayMenu, TheTrayIconIsTheInstalledIcon) {
    const std::string installed = testing::read_text(std::filesystem::path(KV_BUILD_DIR) /
                                                     "icons/32x32/com.kovalune.desktop.png");
    ASSERT_FALSE(installed.empty());
    const std::vector<uint8_t> tray = tray_icon_png();
    EXPECT_EQ(std::string(tray.begin(), tray.end()), installed);
}

TEST(TrayMenu, SnoozedPillShowsTheLocalEndOfTheSnooze) {
    TimeZone berlin("Europe/Berlin");
    // 2026-07-01 12:05 UTC is 14:05 in Berlin (summer time); 2026-01-15 13:05 UTC is 14:05 too.
    const int64_t summer = 1782907500000;
    const int64_t winter = 1768482300000;
    EXPECT_EQ(pill_item_look(true, summer, summer - 60'000),
              (PillItemLook{"Pill snoozed until 14:05 \u00b7 Show now", false}));
    EXPECT_EQ(pill_item_look(true, winter, winter - 1).text,
              "Pill snoozed until 14:05 \u00b7 Show now");
    EXPECT_EQ(pill_item_look(true, summer, summer), (PillItemLook{"Show pill", true}));
    EXPECT_EQ(pill_item_look(false, summer, summer - 1), (PillItemLook{"Turn on pill", false}));
    TimeZone utc("UTC");
    EXPECT_EQ(pill_item_look(true, summer, 0).text, "Pill snoozed until 12:05 \u00b7 Show now");
}

class Tray : public ::testing::Test, public testing::ShellFixture {
  protected:
    void SetUp() override {
        ASSERT_EQ(open_error, "");
        ASSERT_TRUE(
            host.create_tray(tray_config(*lock(state->settings)), [](const std::string&) {}));
        *lock(state->pill_item) = shell::MenuItem(host, "notch");
        *lock(state->pause_item) = shell::MenuItem(host, "pause");
        *lock(state->meeting_item) = shell::MenuItem(host, "meeting");
    }
    void click(std::string_view id) { on_menu_event(state, app, id); }
    // The meeting item as its own thread runs it.
    void meeting() { meeting_item(state, app); }
    std::vector<std::string> item_changes() {
        std::vector<std::string> out;
        for (const auto& c : host.calls()) {
            std::string op = c["op"];
            if (op == "set_menu_item_text")
                out.push_back(c["id"].get<std::string>() + "=" + c["text"].get<std::string>());
            if (op == "set_menu_item_checked")
                out.push_back(c["id"].get<std::string>() +
                              (c["checked"] ? " checked" : " unchecked"));
        }
        return out;
    }
};

TEST_F(Tray, NotchTurnsThePillOffAndOnAgain) {
    testing::LogCapture log;
    click("notch");
    EXPECT_FALSE(lock(state->settings)->notchEnabled);
    EXPECT_FALSE(saved_settings().notchEnabled);
    EXPECT_EQ(item_changes(), (std::vector<std::string>{"notch=Turn on pill", "notch unchecked"}));
    EXPECT_FALSE(host.window("notch")->visible);

    lock(state->settings)->notchHiddenMeeting = 12;
    click("notch");
    auto saved = saved_settings();
    EXPECT_TRUE(saved.notchEnabled);
    EXPECT_EQ(saved.notchHiddenMeeting, 0);
    EXPECT_TRUE(host.window("notch")->visible);
    EXPECT_EQ(log.matching("pill: ").size(), 2u);
    EXPECT_EQ(log.matching("pill: off from the menu bar").size(), 1u);
    EXPECT_EQ(log.matching("pill: on from the menu bar").size(), 1u);
}

TEST_F(Tray, NotchOnASnoozedPillClearsTheSnoozeInsteadOfTurningItOff) {
    lock(state->settings)->notchHiddenUntil = base::now_ms() + 3'600'000;
    click("notch");
    EXPECT_TRUE(lock(state->settings)->notchEnabled);
    EXPECT_EQ(lock(state->settings)->notchHiddenUntil, 0);
    EXPECT_EQ(item_changes(), (std::vector<std::string>{"notch=Show pill", "notch checked"}));
}

// The toggle once took a copy of the Settings, saved it and put the copy back: a change that
// another thread made while the save waited for the Store was undone.
TEST_F(Tray, NotchToggleKeepsWhatOthersChangedMeanwhile) {
    std::optional<base::Guard<store::Store>> store_held;
    store_held.emplace(lock(state->store));
    std::thread toggle([&] { click("notch"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the toggle waits for the Store
    std::thread other([&] { lock(state->settings)->displayName = "Ada"; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    store_held.reset();
    toggle.join();
    other.join();
    EXPECT_EQ(lock(state->settings)->displayName, "Ada");
    EXPECT_FALSE(lock(state->settings)->notchEnabled);
    EXPECT_FALSE(saved_settings().notchEnabled);
}

TEST_F(Tray, RefreshWithAnUnchangedTextLeavesTheMenuAlone) {
    refresh_pill_menu_item(*state);
    refresh_pill_menu_item(*state);
    EXPECT_EQ(item_changes(), (std::vector<std::string>{"notch=Show pill", "notch checked"}));
}

TEST_F(Tray, PauseFlipsTheFlagAndTheText) {
    click("pause");
    EXPECT_TRUE(state->paused);
    click("pause");
    EXPECT_FALSE(state->paused);
    EXPECT_EQ(item_changes(),
              (std::vector<std::string>{"pause=Resume capture", "pause=Pause capture"}));
}

TEST_F(Tray, MeetingWhileADictationRunsOnlyShowsTheHint) {
    state::ShellServices services;
    services.dictation_active = [] { return true; };
    bool started = false;
    services.start_recording = [&](state::App&, state::AppState&) -> Result<int64_t> {
        started = true;
        return 1;
    };
    state::set_shell_services(services);
    meeting();
    EXPECT_FALSE(started);
    auto sent = emits();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["event"], "notch-update");
    EXPECT_EQ(sent.back()["payload"]["kind"], "help");
    EXPECT_EQ(sent.back()["payload"]["title"], "Dictation");
    EXPECT_EQ(sent.back()["payload"]["lines"].dump(),
              R"(["A dictation is running. Press Ctrl+Alt+Shift+Space to finish it first."])");
    EXPECT_TRUE(item_changes().empty());
}

TEST_F(Tray, MeetingStartsAndStopsARecording) {
    state::ShellServices services;
    services.start_recording = [&](state::App&, state::AppState& s) -> Result<int64_t> {
        lock(*s.recording)->recording = true;
        return 3;
    };
    int stops = 0;
    services.stop_meeting = [&](state::App&, state::AppState& s) {
        ++stops;
        lock(*s.recording)->recording = false;
    };
    state::set_shell_services(services);
    meeting();
    EXPECT_EQ(item_changes(), std::vector<std::string>{"meeting=Stop recording \u25cf"});
    EXPECT_EQ(emits().back()["payload"].dump(), R"({"page":"meetings"})");
    EXPECT_TRUE(host.window("main")->focused);
    meeting();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(item_changes().back(), "meeting=Record meeting");
}

// Without a sound server the helper reports, within moments of the start, that neither channel
// can record: the item and the notch say that nothing is being recorded instead of showing a
// recording under way.
TEST_F(Tray, ARecordingWithNoChannelThatRecordsSaysSo) {
    state::ShellServices services;
    services.start_recording = [&](state::App&, state::AppState& s) -> Result<int64_t> {
        lock(*s.recording)->recording = true;
        meetings::recorder_counters().mic_failed = true;
        meetings::recorder_counters().system_failed = true;
        return 3;
    };
    services.stop_meeting = [&](state::App&, state::AppState& s) {
        lock(*s.recording)->recording = false;
    };
    state::set_shell_services(services);
    meeting();
    meetings::recorder_counters().mic_failed = false;
    meetings::recorder_counters().system_failed = false;
    EXPECT_EQ(item_changes(),
              (std::vector<std::string>{"meeting=Stop recording \u25cf",
                                        "meeting=Stop recording (no sound) \u25cf"}));
    bool told = false;
    for (const auto& e : emits())
        told = told || (e["event"] == "notch-update" &&
                        e["payload"]["title"] == "No sound is being recorded");
    EXPECT_TRUE(told);
    meeting();
    EXPECT_EQ(item_changes().back(), "meeting=Record meeting");
}

TEST_F(Tray, AFailedRecordingStillLandsOnTheMeetingsPage) {
    testing::LogCapture log;
    meeting();  // no recorder in this build
    EXPECT_EQ(log.matching("meeting: recorder missing").size(), 1u);
    EXPECT_EQ(emits().back()["payload"].dump(), R"({"page":"meetings"})");
    EXPECT_TRUE(item_changes().empty());
}

TEST_F(Tray, MeetingRunsOffTheThreadThatDeliveredTheClick) {
    std::atomic<std::thread::id> ran_on{};
    state::ShellServices services;
    services.start_recording = [&](state::App&, state::AppState&) -> Result<int64_t> {
        ran_on = std::this_thread::get_id();
        return 3;
    };
    state::set_shell_services(services);
    click("meeting");
    ASSERT_TRUE(testing::eventually([&] { return ran_on.load() != std::thread::id{}; },
                                    std::chrono::seconds(5)));
    EXPECT_NE(ran_on.load(), std::this_thread::get_id());
    // Its last step: the main window on the meetings page.
    ASSERT_TRUE(testing::eventually(
        [&] {
            return !emits().empty() && emits().back()["payload"].dump() == R"({"page":"meetings"})";
        },
        std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST_F(Tray, GuideOpensTheMainWindowAndNavigates) {
    host.hide_window("main");
    click("guide");
    EXPECT_TRUE(host.window("main")->visible);
    EXPECT_EQ(emits().back()["payload"].dump(), R"({"page":"guide","activity":null})");
    click("recall");
    EXPECT_TRUE(host.window("overlay")->visible);
    click("no-such-item");
}

TEST_F(Tray, QuitStopsTheRecorderAndTheServersAndExitsWithZero) {
    testing::LogCapture log;
    std::vector<std::string> stopped;
    state::ShellServices services;
    services.stop_recorder = [&] { stopped.push_back("recorder"); };
    services.stop_servers = [&] { stopped.push_back("servers"); };
    state::set_shell_services(services);
    click("quit");
    EXPECT_EQ(stopped, (std::vector<std::string>{"recorder", "servers"}));
    EXPECT_EQ(log.matching("quit from menu bar").size(), 1u);
    auto exits = host.calls_of("request_exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0]["code"], 0);
    int code = host.run([](const shell::RunEvent&) {});
    EXPECT_EQ(code, 0);
}

TEST_F(Tray, CaptureNowReportsInTheNotch) {
    state::ShellServices services;
    services.capture_now = [](state::App&, state::AppState&) -> Result<std::string> {
        return "Notes.txt, 120 words";
    };
    state::set_shell_services(services);
    capture_now_and_report(app, state);
    EXPECT_EQ(emits().back()["payload"]["title"], "Captured");
    EXPECT_EQ(emits().back()["payload"]["lines"].dump(), R"(["Notes.txt, 120 words"])");

    testing::LogCapture log;
    services.capture_now = [](state::App&, state::AppState&) -> Result<std::string> {
        return fail("Nothing readable in front.");
    };
    state::set_shell_services(services);
    capture_now_and_report(app, state);
    EXPECT_EQ(emits().back()["payload"]["kind"], "help");
    EXPECT_EQ(emits().back()["payload"]["title"], "Nothing captured");
    EXPECT_EQ(log.matching("capture: Nothing readable in front.").size(), 1u);
}

}  // namespace
}  // namespace kv::app
