// The command bridge on a real X display (Xvfb with openbox, tests/run_with_display.sh): the
// pages call the window and notch commands through their own bridge, the program's dispatcher
// runs them on the GTK thread, and the windows move, show and hide as other X clients see them.
// An asynchronous command answers the page later, through the same bridge.
#include <gtest/gtest.h>

#include <fstream>
#include <latch>

#include "app/desktop_setup.h"
#include "bridge/async_runtime.h"
#include "bridge/dispatcher.h"
#include "platform/clipboard.h"
#include "support/desktop_fixture.h"

namespace kv::shell::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::xdotool;

class DisplayBridge : public testing::DispatchingDesktopFixture {
  protected:
    // One worker: a test keeps it busy to see a call wait for it.
    DisplayBridge() : DispatchingDesktopFixture(1) {}

    // The page's call and its answer, as "ok: {json}" or "error: {text}".
    std::string invoke(std::string_view label, std::string_view command,
                       const json& args = json::object()) {
        json answer = page(label, fmt::format("try {{ return {{ok: await kovalune.invoke('{}', "
                                              "{})}}; }} catch (e) {{ return {{error: e}}; }}",
                                              command, args.dump()));
        if (answer.contains("ok")) return "ok: " + answer["ok"].dump();
        if (answer.contains("error") && answer["error"].is_string())
            return "error: " + answer["error"].get<std::string>();
        return "(no answer) " + answer.dump();
    }

    bool at(::Window w, int left, int top) {
        auto box = x.box(w);
        return x.viewable(w) && box.x == left && box.y == top;
    }
};

TEST_F(DisplayBridge, TheMainWindowAndTheOverlayComeAndGo) {
    ::Window main = xid("main"), overlay = xid("overlay");
    listen_in("main", "overlay-shown");
    EXPECT_EQ(invoke("main", "show_overlay"), "ok: null");
    EXPECT_TRUE(eventually([&] { return at(overlay, (1920 - 720) / 2, (1080 - 520) / 2); }));
    EXPECT_TRUE(eventually([&] { return heard("main").size() == 1; }));
    // The overlay's own way out.
    EXPECT_EQ(invoke("overlay", "hide_overlay"), "ok: null");
    EXPECT_TRUE(eventually([&] { return !x.viewable(overlay); }));

    // From the overlay to a page of the main window, hidden meanwhile.
    EXPECT_EQ(invoke("main", "show_overlay"), "ok: null");
    ASSERT_TRUE(eventually([&] { return x.viewable(overlay); }));
    ASSERT_TRUE(host->hide_window("main"));
    ASSERT_TRUE(eventually([&] { return !x.viewable(main); }));
    listen_in("notch", "navigate");
    EXPECT_EQ(invoke("overlay", "open_main", {{"page", "tasks"}, {"activity", 7}}), "ok: null");
    EXPECT_TRUE(eventually([&] { return x.viewable(main) && !x.viewable(overlay); }));
    EXPECT_TRUE(eventually([&] { return x.active_window() == main; }));
    EXPECT_TRUE(eventually([&] { return heard("notch").size() == 1; }));
    EXPECT_EQ(heard("notch").dump(), R"([{"activity":7,"page":"tasks"}])");

    // Full screen and back.
    EXPECT_EQ(invoke("main", "set_fullscreen", {{"on", true}}), "ok: null");
    EXPECT_TRUE(eventually([&] {
        auto box = x.box(main);
        return box.x == 0 && box.y == 0 && box.width == 1920 && box.height == 1080;
    }));
    EXPECT_EQ(invoke("main", "set_fullscreen", {{"on", false}}), "ok: null");
    EXPECT_TRUE(eventually([&] {
        auto box = x.box(main);
        return box.width == 1280 && box.height == 840;
    }));
}

TEST_F(DisplayBridge, CopiedTextIsOnTheClipboardForOtherPrograms) {
    EXPECT_EQ(invoke("main", "copy_text", {{"text", "Grüße aus Köln\nzweite Zeile ✓"}}),
              "ok: null");
    // Read as another program reads it: over a connection of its own, from the owner.
    auto reader = platform::open_clipboard_reader();
    EXPECT_EQ(reader->read_text(), "Grüße aus Köln\nzweite Zeile ✓");
    EXPECT_EQ(invoke("main", "copy_text"),
              "error: invalid args `text` for command `copy_text`: command copy_text missing "
              "required key text");
}

TEST_F(DisplayBridge, TheNotchCommandsPlaceTheRealNotch) {
    ::Window notch = xid("notch");
    listen_in("main", "notch-position");
    EXPECT_EQ(invoke("notch", "notch_show"), "ok: null");
    // The page sizes the window to its pill and a margin of 32 pixels on every side.
    ASSERT_TRUE(eventually([&] { return at(notch, (1920 - (180 + 64)) / 2, -32); }));
    EXPECT_EQ(invoke("notch", "notch_resize", {{"width", 240}, {"height", 48}}), "ok: null");
    // The window is big enough to be anchored now: it keeps its centre and its spot's lift above
    // the screen's top, which only its transparent margin crosses.
    ASSERT_TRUE(eventually([&] { return x.box(notch).width == 240 && at(notch, 840, -32); }));

    // Dropped near the bottom-right corner (moved from its lifted place at the top): it snaps,
    // and the placement table puts it 20 pixels past the corner.
    EXPECT_EQ(invoke("notch", "notch_drag", {{"dx", 820}, {"dy", 1045.5}}), "ok: null");
    ASSERT_TRUE(eventually([&] { return at(notch, 1660, 1014); }));
    EXPECT_EQ(invoke("notch", "notch_snap"), "ok: \"bottom-right\"");
    EXPECT_TRUE(eventually([&] { return at(notch, 1920 - 240 + 20, 1080 - 48 + 20); }));

    // Dropped in the middle of the screen: it stays there.
    EXPECT_EQ(invoke("notch", "notch_drag", {{"dx", -900}, {"dy", -600}}), "ok: null");
    ASSERT_TRUE(eventually([&] { return at(notch, 800, 452); }));
    EXPECT_EQ(invoke("notch", "notch_snap"), "ok: \"free\"");
    EXPECT_TRUE(at(notch, 800, 452));

    EXPECT_EQ(invoke("notch", "notch_reset"), "ok: \"top-center\"");
    EXPECT_TRUE(eventually([&] { return at(notch, 840, -32); }));
    EXPECT_TRUE(eventually([&] { return heard("main").size() == 2; }));
    EXPECT_EQ(heard("main").dump(), R"(["bottom-right","top-center"])");
    EXPECT_EQ(testing::saved_settings(*state).notchPosition, "top-center");
    EXPECT_TRUE(testing::saved_settings(*state).pillFree.empty());

    EXPECT_EQ(invoke("notch", "notch_hide"), "ok: null");
    EXPECT_TRUE(eventually([&] { return !x.viewable(notch); }));
    EXPECT_EQ(invoke("main", "notch_show"), "ok: null");
    EXPECT_TRUE(eventually([&] { return at(notch, 840, -32); }));
}

TEST_F(DisplayBridge, DismissingThePillHidesItUntilItIsShownAgain) {
    ASSERT_TRUE(app::setup_tray_and_shortcuts(*app, state));
    auto pill_item = [&] {
        auto item = host->tray_menu()[7];
        return item.text + (item.checked ? " [x]" : "");
    };
    ::Window notch = xid("notch");
    EXPECT_EQ(invoke("notch", "notch_show"), "ok: null");
    ASSERT_TRUE(eventually([&] { return x.viewable(notch); }));

    EXPECT_EQ(invoke("notch", "dismiss_pill", {{"kind", "always"}}), "ok: null");
    EXPECT_TRUE(eventually([&] { return !x.viewable(notch); }));
    EXPECT_EQ(pill_item(), "Turn on pill");
    // Turned off, the notch stays hidden when asked to show.
    EXPECT_EQ(invoke("main", "notch_show"), "ok: null");
    EXPECT_EQ(host->is_visible("notch").value(), false);

    EXPECT_EQ(invoke("main", "show_pill"), "ok: null");
    EXPECT_TRUE(eventually([&] { return at(notch, (1920 - (180 + 64)) / 2, -32); }));
    EXPECT_EQ(pill_item(), "Show pill [x]");

    // Hidden for a meeting that is not being recorded: nothing keeps it away afterwards.
    EXPECT_EQ(invoke("notch", "dismiss_pill", {{"kind", "meeting"}}), "ok: null");
    EXPECT_TRUE(eventually([&] { return !x.viewable(notch); }));
    EXPECT_EQ(invoke("main", "notch_show"), "ok: null");
    EXPECT_TRUE(eventually([&] { return x.viewable(notch); }));
}

TEST_F(DisplayBridge, AnAsynchronousAnswerReachesThePageAfterTheCallReturned) {
    std::latch go(1);
    runtime->spawn([&go] { go.wait(); });  // the only worker is busy
    auto pick_from_page = [&] {
        page("main",
             "window.__late = 'waiting';"
             "kovalune.invoke('choose_backup_file', {}).then("
             "  function (v) { window.__late = {ok: v}; },"
             "  function (e) { window.__late = {error: e}; });"
             "return true;");
    };
    auto late = [&] { return page("main", "return window.__late;"); };
    auto picker = [&] { return x.find_titled("Choose a Kovalune backup"); };
    auto picker_shown = [&] {
        auto w = picker();
        return w && x.viewable(*w) && x.active_window() == *w;
    };
    pick_from_page();
    // The dispatcher has handed the call over and returned: the GTK thread serves the next
    // call, a synchronous one, while the first still waits for a worker.
    EXPECT_EQ(invoke("main", "notch_hide"), "ok: null");
    EXPECT_EQ(late(), "waiting");
    EXPECT_FALSE(picker());

    go.count_down();
    ASSERT_TRUE(eventually(picker_shown, 10s));
    x.ask_to_close(*picker());  // the dialog's close button
    EXPECT_TRUE(eventually([&] { return late() != "waiting"; }, 10s));
    EXPECT_EQ(late().dump(), R"({"ok":null})");

    // Picked: the answer is the file's full path.
    auto backup = dir / "monday.kvault";
    std::ofstream(backup) << "KVLT1";
    ASSERT_TRUE(eventually([&] { return !picker(); }));
    pick_from_page();
    ASSERT_TRUE(eventually(picker_shown, 10s));
    ASSERT_TRUE(xdotool({"key", "ctrl+l"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", backup.string()}));
    // The picker looks the typed file up before it takes Return; until then Return does
    // nothing, so it is pressed until the answer comes.
    EXPECT_TRUE(eventually(
        [&] {
            return late() != "waiting" || (xdotool({"key", "Return"}) && false);
        },
        10s));
    EXPECT_EQ(late(), (json{{"ok", backup.string()}}));
}

}  // namespace
}  // namespace kv::shell::desktop
