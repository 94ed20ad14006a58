// The desktop host on a real X display (Xvfb with openbox, tests/run_with_display.sh): the
// windows as other X clients see them, calls and events through the web views, the pointer
// watch, key grabs, the tray menu and the notch's placement on the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/desktop_setup.h"
#include "app/main_window.h"
#include "app/notch_placement.h"
#include "app/notch_update.h"
#include "app/notch_watch.h"
#include "app/overlay.h"
#include "app/pill_moving.h"
#include "app/tray.h"
#include "hotkeys/hotkeys.h"
#include "shell/desktop/gtk_host_thread.h"
#include "support/desktop_fixture.h"
#include "support/log_capture.h"

namespace kv::shell::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::xdotool;

class DisplayDesktop : public testing::DesktopFixture {};

TEST_F(DisplayDesktop, WindowsHaveTheirTitlesSizesAndMinimumSizes) {
    struct Row {
        const char* label;
        const char* title;
        unsigned width, height;
        bool shown;
    };
    const Row rows[] = {
        {"main", "Kovalune", 1280, 840, true},
        {"overlay", "Kovalune Recall", 720, 520, false},
        {"notch", "Kovalune Notch", 180, 14, false},
    };
    for (const auto& row : rows) {
        ::Window w = xid(row.label);
        EXPECT_EQ(x.title(w), row.title) << row.label;
        auto box = x.box(w);
        EXPECT_EQ(box.width, row.width) << row.label;
        EXPECT_EQ(box.height, row.height) << row.label;
        EXPECT_EQ(x.viewable(w), row.shown) << row.label;
    }
    EXPECT_EQ(x.min_size(xid("main")), (std::pair{900, 600}));
    EXPECT_EQ(page("main", "return location.origin;"), "kovalune-app://localhost");
    EXPECT_EQ(page("notch", "return kovalune.label;"), "notch");
}

TEST_F(DisplayDesktop, ClosingTheMainWindowHidesItAndTheProgramLivesOn) {
    ::Window main = xid("main");
    ASSERT_TRUE(x.viewable(main));
    x.ask_to_close(main);
    EXPECT_TRUE(eventually([&] { return !x.viewable(main); }));
    EXPECT_TRUE(host->has_window("main"));
    EXPECT_EQ(host->is_visible("main").value(), false);
    app::show_main_window(*app);
    EXPECT_TRUE(eventually([&] { return x.viewable(main); }));
}

TEST_F(DisplayDesktop, TheOverlayHidesWhenItLosesFocus) {
    app::protect_overlay(*app);
    app::set_overlay_visible(*app, app::OverlayRequest::Show);
    ::Window overlay = xid("overlay");
    ASSERT_TRUE(eventually([&] { return x.viewable(overlay); }));
    auto box = x.box(overlay);
    EXPECT_EQ(box.x, (1920 - 720) / 2);
    EXPECT_EQ(box.y, (1080 - 520) / 2);
    ASSERT_TRUE(eventually([&] { return x.active_window() == overlay; }));
    (void)host->focus_window("main");
    EXPECT_TRUE(eventually([&] { return !x.viewable(overlay); }));
    EXPECT_EQ(host->is_visible("overlay").value(), false);
}

TEST_F(DisplayDesktop, ACallFromThePageReachesTheHandlerAndItsAnswerComesBack) {
    std::atomic<int> calls{0};
    std::string seen_window;
    host->set_command_handler([&](CommandCall call) {
        ++calls;
        seen_window = call.window;
        if (call.name == "refuse") {
            call.reply(fail("That is not a key combination."));
            return;
        }
        // Answered later, from another thread, as asynchronous commands answer.
        std::thread([call = std::move(call)] {
            Payload answer;
            answer["echo"] = call.args;
            answer["name"] = call.name;
            call.reply(JsonText{answer.dump()});
        }).detach();
    });
    json answer =
        page("overlay", "return await kovalune.invoke('get_shortcuts', {which: 'recall', n: 5});");
    EXPECT_EQ(answer.dump(), R"({"echo":{"n":5,"which":"recall"},"name":"get_shortcuts"})");
    EXPECT_EQ(seen_window, "overlay");
    json refused =
        page("main",
             "try { await kovalune.invoke('refuse'); return 'answered'; } catch (e) { return e; }");
    EXPECT_EQ(refused, "That is not a key combination.");

    host->set_command_handler({});
    json unknown =
        page("main", "try { await kovalune.invoke('nothing'); } catch (e) { return e; }");
    EXPECT_EQ(unknown, "command nothing not found");
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(DisplayDesktop, OneEventReachesAllThreeWindows) {
    for (const char* label : {"main", "overlay", "notch"}) listen_in(label, "navigate");
    ASSERT_TRUE(host->emit("navigate", Payload{{"page", "guide"}, {"activity", nullptr}}));
    for (const char* label : {"main", "overlay", "notch"}) {
        EXPECT_TRUE(eventually([&] { return heard(label).size() == 1; })) << label;
        EXPECT_EQ(heard(label).dump(), R"([{"activity":null,"page":"guide"}])") << label;
    }
    ASSERT_TRUE(host->emit_to("notch", "navigate", Payload{{"page", "tasks"}}));
    EXPECT_TRUE(eventually([&] { return heard("notch").size() == 2; }));
    EXPECT_EQ(heard("main").size(), 1u);
    EXPECT_FALSE(host->emit("no spaces allowed", Payload()));
    EXPECT_FALSE(host->emit_to("nowhere", "navigate", Payload()));
}

TEST_F(DisplayDesktop, OtherOriginsCannotCallAndPagesCannotLeave) {
    testing::LogCapture log;
    std::atomic<int> calls{0};
    host->set_command_handler([&](CommandCall call) {
        ++calls;
        call.reply(JsonText{"\"ok\""});
    });
    // Nothing listens there, and nothing is asked of it: the navigation never starts.
    page("main",
         "setTimeout(function () { location.href = 'http://127.0.0.1:8123/elsewhere'; }, 0); "
         "return true;");
    EXPECT_TRUE(eventually([&] {
        return !log.matching("blocked a navigation in main going to http://127.0.0.1:8123").empty();
    }));
    EXPECT_EQ(page("main", "return location.href;"), "kovalune-app://localhost/index.html");

    ASSERT_TRUE(host->load_foreign_page(
        "main",
        "<html><body><script>window.webkit.messageHandlers.kovalune.postMessage("
        "JSON.stringify({id: 1, cmd: 'get_settings', args: {}}));</script></body></html>",
        "http://127.0.0.1:8123/"));
    EXPECT_TRUE(eventually([&] {
        return !log.matching("refused a call from http://127.0.0.1:8123 in main").empty();
    }));
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(DisplayDesktop, ThePolicyLetsOnlyThePagesOwnScriptRun) {
    // The page's own script ran (it built the window's content) ...
    EXPECT_EQ(page("main", "return document.querySelector('h1').textContent;"), "Kovalune");
    // ... but a script it did not bring is refused, like one a forged text would inject.
    json ran = page(
        "main",
        "window.__injected = false;"
        "var s = document.createElement('script'); s.textContent = 'window.__injected = true;';"
        "document.body.appendChild(s);"
        "await new Promise(function (r) { setTimeout(r, 50); }); return window.__injected;");
    EXPECT_EQ(ran, false);
    json eval_ran = page("main", "try { return eval('1 + 1'); } catch (e) { return 'refused'; }");
    EXPECT_EQ(eval_ran, "refused");
}

TEST_F(DisplayDesktop, ThePointerWatchSeesTheMouseOverTheNotch) {
    // At "left" the notch reaches 20 pixels past the screen's left edge; its 180 x 14 pill,
    // inside the window's margin of 32 pixels, is what the watch looks at.
    lock(state->settings)->notchPosition = "left";
    app::set_notch_visible(*app, true);
    app::show_notch(*app, shell::LogicalSize{180 + 64, 14 + 64});
    ::Window notch = xid("notch");
    ASSERT_TRUE(eventually(
        [&] { return x.viewable(notch) && x.box(notch).x == -20 && x.box(notch).width == 244; }));
    auto box = x.box(notch);
    EXPECT_EQ(box.y, (1080 - 78) / 2);
    const int right = box.x + 32 + 180, top = box.y + 32;
    listen_in("main", "notch-mouse");
    auto move = [](int px, int py) {
        return xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)});
    };

    std::optional<bool> last;
    ASSERT_TRUE(move(900, 900));
    app::notch_mouse_pass(*app, last);
    EXPECT_EQ(last, false);  // the first reading is sent even when outside
    ASSERT_TRUE(move(right + 4, top - 6));
    app::notch_mouse_pass(*app, last);
    EXPECT_EQ(last, true);
    // Out and back in between two readings: nothing to send.
    ASSERT_TRUE(move(900, 900));
    ASSERT_TRUE(move(50, top + 5));
    app::notch_mouse_pass(*app, last);
    ASSERT_TRUE(move(right + 5, top + 5));
    app::notch_mouse_pass(*app, last);
    EXPECT_EQ(last, false);
    EXPECT_TRUE(eventually([&] { return heard("main").size() == 3; }));
    EXPECT_EQ(heard("main").dump(), R"([{"inside":false},{"inside":true},{"inside":false}])");

    // The thread does the same on its own, four times a second.
    ASSERT_TRUE(app::spawn_notch_mouse(*app));
    ASSERT_TRUE(move(90, top + 7));
    EXPECT_TRUE(eventually([&] { return heard("main").size() == 4; }));
    app::stop_notch_mouse();
}

TEST_F(DisplayDesktop, AShortcutGivesOnePressAndOneReleaseAlsoWithNumLock) {
    std::atomic<int> presses{0}, releases{0};
    ASSERT_TRUE(
        host->register_shortcut("Ctrl+Alt+Space", [&](const std::string& accel, ShortcutState s) {
            EXPECT_EQ(accel, "Ctrl+Alt+Space");
            (s == ShortcutState::Pressed ? presses : releases)++;
        }));
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+space"}));
    EXPECT_TRUE(eventually([&] { return releases.load() == 1; }));
    EXPECT_EQ(presses.load(), 1);

    ASSERT_TRUE(xdotool({"key", "Num_Lock"}));
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+space"}));
    ASSERT_TRUE(xdotool({"key", "Num_Lock"}));
    EXPECT_TRUE(eventually([&] { return releases.load() == 2; }));
    EXPECT_EQ(presses.load(), 2);

    ASSERT_TRUE(xdotool({"key", "ctrl+space"}));  // not ours
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(presses.load(), 2);
    ASSERT_TRUE(host->unregister_shortcut("Ctrl+Alt+Space"));
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+space"}));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(presses.load(), 2);
}

TEST_F(DisplayDesktop, AShortcutThatAnotherProgramHoldsIsRefusedAndTheOldOneKept) {
    ASSERT_TRUE(host->create_tray(app::tray_config(store::Settings{}), [](const std::string&) {}));
    hotkeys::register_all(*app, store::Settings{}, MenuItem(*host, "recall"),
                          MenuItem(*host, "dictate"));
    ASSERT_EQ(hotkeys::current_shortcuts().recall, "Ctrl+Alt+Space");

    testing::XProbe other;  // another program, holding Ctrl+Alt+F7
    ASSERT_TRUE(other.grab(XK_F7, ControlMask | Mod1Mask));
    auto refused = hotkeys::set_shortcut(*app, *state, hotkeys::Target::Recall, "ctrl+alt+f7");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Ctrl+Alt+F7 is in use by another app or by this computer. Your shortcut is still "
              "Ctrl+Alt+Space.");

    // The old shortcut still works: it shows the overlay.
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+space"}));
    EXPECT_TRUE(eventually([&] { return host->is_visible("overlay").value_or(false); }));

    auto moved = hotkeys::set_shortcut(*app, *state, hotkeys::Target::Recall, "Ctrl+Alt+F8");
    ASSERT_TRUE(moved) << moved.error();
    auto menu = host->tray_menu();
    EXPECT_EQ(menu[0].text, "Recall\u2026\tCtrl+Alt+F8");
}

TEST_F(DisplayDesktop, TheTrayMenuHasThePartsItemsAndQuitEndsTheLoopWithZero) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    testing::LogCapture log;
    std::vector<std::string> stopped;
    state::ShellServices services;
    services.stop_recorder = [&] { stopped.push_back("recorder"); };
    services.stop_servers = [&] { stopped.push_back("servers"); };
    state::set_shell_services(services);
    ASSERT_TRUE(app::setup_tray_and_shortcuts(*app, state));

    std::vector<std::string> texts;
    for (const auto& item : host->tray_menu())
        texts.push_back(item.text + (item.checked ? " [x]" : ""));
    EXPECT_EQ(texts, (std::vector<std::string>{"Recall\u2026\tCtrl+Alt+Space", "Capture my screen",
                                               "Record meeting", "Dictate\tCtrl+Alt+Shift+Space",
                                               "Open Kovalune", "Guide", "Pause capture",
                                               "Show pill [x]", "", "Quit Kovalune"}));
    EXPECT_EQ(host->tray_title(), "Kovalune");

    ASSERT_TRUE(host->activate_menu_item("pause"));
    EXPECT_TRUE(eventually([&] { return host->tray_menu()[6].text == "Resume capture"; }));
    EXPECT_TRUE(state->paused);

    // 2027-07-01 12:05 UTC: 14:05 in Berlin.
    lock(state->settings)->notchHiddenUntil = 1814443500000;
    app::refresh_pill_menu_item(*state);
    EXPECT_EQ(host->tray_menu()[7].text, "Pill snoozed until 14:05 \u00b7 Show now");
    EXPECT_FALSE(host->tray_menu()[7].checked);
    unsetenv("TZ");
    tzset();

    ASSERT_TRUE(host->activate_menu_item("quit"));
    EXPECT_EQ(GtkHostThread::instance().stop(), 0);
    host = nullptr;
    EXPECT_EQ(stopped, (std::vector<std::string>{"recorder", "servers"}));
    EXPECT_EQ(log.matching("quit from menu bar").size(), 1u);
}

TEST_F(DisplayDesktop, TheNotchSitsAtItsSpotAndSnapsWhereItIsLetGo) {
    app::set_notch_visible(*app, true);
    ::Window notch = xid("notch");
    // Top-center: centred, reaching 32 pixels above the screen.
    ASSERT_TRUE(eventually([&] { return x.viewable(notch) && x.box(notch).y == -32; }));
    EXPECT_EQ(x.box(notch).x, (1920 - 180) / 2);

    app::notch_resize(*app, 200, 60);
    ASSERT_TRUE(eventually([&] { return x.box(notch).width == 200 && x.box(notch).x == 860; }));
    app::drag_notch(*app, -845, 50);
    ASSERT_TRUE(eventually([&] { return x.box(notch).x == 15 && x.box(notch).y == 18; }));
    EXPECT_EQ(app::snap_notch(*app), "top-left");
    // The placement table puts top-left 20 pixels past the screen's corner.
    EXPECT_TRUE(eventually([&] { return x.box(notch).x == -20 && x.box(notch).y == -20; }));
    EXPECT_EQ(lock(state->settings)->notchPosition, "top-left");

    app::drag_notch(*app, 1520, 920);
    ASSERT_TRUE(eventually([&] { return x.box(notch).x == 1500 && x.box(notch).y == 900; }));
    EXPECT_EQ(app::snap_notch(*app), "free");
    auto saved = lock(state->settings)->pillFree;
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].display, "display-screen");
    EXPECT_DOUBLE_EQ(saved[0].x, 1700);
    EXPECT_EQ(saved[0].anchorX, "right");
}

TEST_F(DisplayDesktop, ScreenshotOfTheThreeWindows) {
    host->set_command_handler([this](CommandCall call) {
        if (call.name == "notch_resize") {
            app::notch_resize(*app, call.args.value("width", 180.0),
                              call.args.value("height", 14.0));
        }
        call.reply(JsonText{"null"});
    });
    lock(state->settings)->notchPosition = "bottom-center";
    app::set_overlay_visible(*app, app::OverlayRequest::Show);
    app::notch_update(*app, "brief", "Standup in 5 min", {"Room 2, with Ada and Lin"});
    ::Window notch = xid("notch");
    ASSERT_TRUE(
        eventually([&] { return x.viewable(notch) && x.box(notch).width == 320 + 2 * 32; }, 10s));
    ASSERT_TRUE(eventually([&] { return x.viewable(xid("overlay")); }));
    std::this_thread::sleep_for(700ms);  // let the pages paint
    auto file = std::filesystem::path(KV_BUILD_DIR) / "screenshots" / "desktop.png";
    std::filesystem::create_directories(file.parent_path());
    auto shot =
        platform::run_child({std::string(KV_BUILD_DIR) + "/kv_snapshot", file.string()}, 20s);
    ASSERT_TRUE(shot && shot->status == 0);
    EXPECT_GT(std::filesystem::file_size(file), 10'000u);
}

}  // namespace
}  // namespace kv::shell::desktop
