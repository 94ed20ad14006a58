// The settings and pill commands through the real web view on an X display (Xvfb with openbox,
// tests/run_with_display.sh): the pages call them through their own bridge, as the front end
// will, and get the text the commands wrote; the folder picker is the real GTK chooser.
#include <gtest/gtest.h>

#include "support/desktop_fixture.h"

namespace kv::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;

using DisplayCommands = testing::DispatchingDesktopFixture;

TEST_F(DisplayCommands, ThePageSavesTheSettingsItRead) {
    json answer =
        page("main",
             "var s = await kovalune.invoke('get_settings');"
             "s.displayName = '  Ada Lovelace  '; s.excludedApps = [' Slack ', 'slack', 'Mail'];"
             "s.intervalSecs = 1;"
             "var saved = await kovalune.invoke('update_settings', {settings: s});"
             "var again = await kovalune.invoke('get_settings');"
             "return {saved: saved, same: JSON.stringify(saved) === JSON.stringify(again)};");
    EXPECT_EQ(answer["saved"]["displayName"], "Ada Lovelace");
    EXPECT_EQ(answer["saved"]["excludedApps"], json::array({"Slack", "Mail"}));
    EXPECT_EQ(answer["saved"]["intervalSecs"], 2);
    EXPECT_EQ(answer["same"], true);
    const store::Settings saved = testing::saved_settings(*state);
    EXPECT_EQ(saved.displayName, "Ada Lovelace");
    EXPECT_EQ(saved.excludedApps, (std::vector<std::string>{"Slack", "Mail"}));

    // A document the reader refuses comes back as the bridge's sentence.
    json refused =
        page("main",
             "try { await kovalune.invoke('update_settings', {settings: 5}); return 'saved'; }"
             "catch (e) { return e; }");
    EXPECT_EQ(refused,
              "invalid args `settings` for command `update_settings`: invalid type: integer "
              "`5`, expected struct Settings");
}

TEST_F(DisplayCommands, TheNotchPageHearsThePreviewScene) {
    listen_in("notch", "pill-preview");
    json scene = page("main", "await kovalune.invoke('preview_pill'); return true;");
    EXPECT_EQ(scene, true);
    ASSERT_TRUE(eventually([&] { return heard("notch").size() == 1; }));
    json heard_scene = heard("notch")[0];
    EXPECT_EQ(heard_scene["placement"], "");
    EXPECT_TRUE(heard_scene["scene"].is_string());
    EXPECT_TRUE(eventually([&] { return x.viewable(xid("notch")); }));
}

TEST_F(DisplayCommands, ACancelledFolderPickerAnswersNull) {
    page("main",
         "window.__picked = 'waiting';"
         "kovalune.invoke('choose_index_folder').then("
         "  function (v) { window.__picked = {ok: v}; },"
         "  function (e) { window.__picked = {error: e}; });"
         "return true;");
    auto picker = [&] { return x.find_titled("Choose a folder Kovalune may read"); };
    ASSERT_TRUE(eventually([&] { return picker() && x.viewable(*picker()); }, 10s));
    x.ask_to_close(*picker());
    auto picked = [&] { return page("main", "return window.__picked;"); };
    ASSERT_TRUE(eventually([&] { return picked() != "waiting"; }, 10s));
    EXPECT_EQ(picked(), (json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace kv::commands
