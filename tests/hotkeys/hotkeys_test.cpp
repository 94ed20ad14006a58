#include "hotkeys/hotkeys.h"

#include <gtest/gtest.h>

#include "json/record.h"
#include "support/child.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

namespace kv::hotkeys {
namespace {

class Hotkeys : public ::testing::Test, public testing::ShellFixture {
  protected:
    void SetUp() override {
        ASSERT_EQ(open_error, "");
        ASSERT_TRUE(
            host.create_tray(app::tray_config(*lock(state->settings)), [](const std::string&) {}));
    }
    void start(const store::Settings& settings) {
        register_all(app, settings, shell::MenuItem(host, "recall"),
                     shell::MenuItem(host, "dictate"));
    }
    // Another program holds `accelerator`: the host refuses it from now on.
    void taken_elsewhere(std::string_view accelerator) {
        ASSERT_TRUE(
            host.register_shortcut(accelerator, [](const std::string&, shell::ShortcutState) {}));
    }
    std::vector<std::string> registered() {
        std::vector<std::string> out;
        for (const auto& c : host.calls()) {
            if (c["op"] == "register_shortcut")
                out.push_back("+" + c["accelerator"].get<std::string>());
            if (c["op"] == "unregister_shortcut")
                out.push_back("-" + c["accelerator"].get<std::string>());
        }
        return out;
    }
    std::string tray_text(std::string_view id) {
        std::string text;
        for (const auto& c : host.calls_of("set_menu_item_text"))
            if (c["id"] == id) text = c["text"];
        return text;
    }
};

TEST_F(Hotkeys, StartUpRegistersTheDefaultsAndNamesThemInTheTray) {
    testing::LogCapture log;
    start(store::Settings{});
    EXPECT_EQ(registered(), (std::vector<std::string>{"+Ctrl+Alt+Space", "+Ctrl+Alt+Shift+Space"}));
    EXPECT_EQ(tray_text("recall"), "Recall\u2026\tCtrl+Alt+Space");
    EXPECT_EQ(tray_text("dictate"), "Dictate\tCtrl+Alt+Shift+Space");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"recall hotkey: Ctrl+Alt+Space",
                                                        "dictation hotkey: Ctrl+Alt+Shift+Space"}));
    EXPECT_EQ(
        json::to_text(current_shortcuts()),
        R"({"recall":"Ctrl+Alt+Space","dictate":"Ctrl+Alt+Shift+Space","recallLabel":"Ctrl+Alt+Space",)"
        R"("dictateLabel":"Ctrl+Alt+Shift+Space","recallDefault":"Ctrl+Alt+Space","dictateDefault":"Ctrl+Alt+Shift+Space"})");
}

TEST_F(Hotkeys, ASavedChoiceThatCannotBeHadFallsBackAndIsKept) {
    testing::LogCapture log;
    taken_elsewhere("Ctrl+Alt+R");
    store::Settings settings;
    settings.recallShortcut = " Ctrl+Alt+R ";
    settings.dictateShortcut = "Ctrl+Alt+Space";  // what recall gets: never taken twice
    *lock(state->settings) = settings;
    start(settings);
    EXPECT_EQ(registered(), (std::vector<std::string>{"+Ctrl+Alt+R", "+Ctrl+Alt+R",
                                                      "+Ctrl+Alt+Space", "+Ctrl+Alt+Shift+Space"}));
    EXPECT_EQ(current_shortcuts().recall, "Ctrl+Alt+Space");
    EXPECT_EQ(current_shortcuts().dictate, "Ctrl+Alt+Shift+Space");
    EXPECT_EQ(lock(state->settings)->recallShortcut, " Ctrl+Alt+R ");
    EXPECT_TRUE(log.matching("could not register").empty());
}

TEST_F(Hotkeys, NothingRegisteredIsLoggedAndTheTrayKeepsItsText) {
    testing::LogCapture log;
    taken_elsewhere("Ctrl+Alt+Shift+Space");
    start(store::Settings{});
    EXPECT_EQ(log.matching("dictation hotkey: could not register").size(), 1u);
    EXPECT_EQ(tray_text("dictate"), "");
    EXPECT_EQ(current_shortcuts().dictate, "Ctrl+Alt+Shift+Space");  // the default, as reported
    EXPECT_FALSE(lock_blocking(hotkey_state())->dictation);
}

TEST_F(Hotkeys, ChangingAShortcutRegistersTheNewOneBeforeReleasingTheOld) {
    testing::LogCapture log;
    start(store::Settings{});
    auto changed = set_shortcut(app, *state, Target::Recall, "alt + cmd + k");
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(changed->recall, "Alt+Cmd+K");
    EXPECT_EQ(registered(), (std::vector<std::string>{"+Ctrl+Alt+Space", "+Ctrl+Alt+Shift+Space",
                                                      "+Alt+Cmd+K", "-Ctrl+Alt+Space"}));
    EXPECT_EQ(tray_text("recall"), "Recall\u2026\tAlt+Cmd+K");
    EXPECT_EQ(saved_settings().recallShortcut, "Alt+Cmd+K");
    EXPECT_EQ(emits().back()["event"], "shortcuts-changed");
    EXPECT_EQ(emits().back()["payload"]["recallLabel"], "Alt+Cmd+K");
    EXPECT_EQ(log.matching("recall hotkey set to Alt+Cmd+K").size(), 1u);

    // Back to the default with no text: the Settings keep the empty text.
    auto back = set_shortcut(app, *state, Target::Recall, std::nullopt);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->recall, "Ctrl+Alt+Space");
    EXPECT_EQ(saved_settings().recallShortcut, "");
}

TEST_F(Hotkeys, TheSameShortcutAgainRegistersNothingButSaves) {
    start(store::Settings{});
    size_t before = registered().size();
    auto same = set_shortcut(app, *state, Target::Dictation, "ctrl+shift+alt+space");
    ASSERT_TRUE(same);
    EXPECT_EQ(registered().size(), before);
    EXPECT_EQ(saved_settings().dictateShortcut, "Ctrl+Alt+Shift+Space");
    EXPECT_EQ(emits().back()["event"], "shortcuts-changed");
}

TEST_F(Hotkeys, RefusalsLeaveEverythingAsItWas) {
    testing::LogCapture log;
    start(store::Settings{});
    auto clash = set_shortcut(app, *state, Target::Recall, "Ctrl+Alt+Shift+Space");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error(), "Ctrl+Alt+Shift+Space is already the shortcut for dictation.");

    auto bad = set_shortcut(app, *state, Target::Recall, "Shift+K");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "Include Control, Alt or the Windows key, so the shortcut does not take a key from "
              "every app.");

    taken_elsewhere("Ctrl+Alt+F7");
    auto held = set_shortcut(app, *state, Target::Recall, "ctrl+alt+f7");
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(),
              "Ctrl+Alt+F7 is in use by another app or by this computer. Your shortcut is still "
              "Ctrl+Alt+Space.");
    EXPECT_EQ(
        log.matching("hotkeys: Ctrl+Alt+F7 refused: Ctrl+Alt+F7 is already registered").size(), 1u);
    EXPECT_EQ(current_shortcuts().recall, "Ctrl+Alt+Space");
    EXPECT_TRUE(host.calls_of("unregister_shortcut").empty());
    EXPECT_EQ(saved_settings().recallShortcut, "");
    EXPECT_TRUE(host.calls_of("emit").empty());
}

TEST_F(Hotkeys, OnlyAPressActsAndAFailedDictationShowsInTheNotch) {
    testing::LogCapture log;
    start(store::Settings{});
    host.press_shortcut("Ctrl+Alt+Space", shell::ShortcutState::Released);
    host.press_shortcut("Ctrl+Alt+Space", shell::ShortcutState::Pressed);
    host.press_shortcut("Ctrl+Alt+Shift+Space", shell::ShortcutState::Pressed);
    host.post([this] { host.request_exit(0); });
    (void)host.run([](const shell::RunEvent&) {});
    EXPECT_TRUE(host.window("overlay")->visible);
    EXPECT_EQ(log.matching("overlay: show").size(), 1u);
    // The dictation runs off the thread that serves the windows.
    ASSERT_TRUE(
        testing::eventually([&] { return log.matching("dictation: recorder missing").size() == 1; },
                            std::chrono::seconds(5)));
    // The notch follows the warning line.
    ASSERT_TRUE(testing::eventually(
        [&] {
            auto sent = emits();
            return !sent.empty() && sent.back()["event"] == "notch-update";
        },
        std::chrono::seconds(5)));
    auto sent = emits();
    EXPECT_EQ(sent.back()["payload"]["title"], "Dictation");
    EXPECT_EQ(sent.back()["payload"]["lines"].dump(), R"(["recorder missing"])");
}

}  // namespace
}  // namespace kv::hotkeys
