#include "app/main_window.h"

#include <gtest/gtest.h>

#include "support/shell_fixture.h"

namespace kv::app {
namespace {

class MainWindow : public ::testing::Test, public testing::ShellFixture {};

TEST_F(MainWindow, ShowRunsTheReloadCheckRestoresAndFocuses) {
    host.hide_window("main");
    host.minimize_for_tests("main");
    show_main_window(app);
    auto w = *host.window("main");
    EXPECT_TRUE(w.visible);
    EXPECT_FALSE(w.minimized);
    EXPECT_TRUE(w.focused);
    auto scripts = host.calls_of("eval_script");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0]["script"],
              "(function(){var r=document.getElementById('root');if(!r||r.childElementCount===0)"
              "{location.reload()}})()");
    EXPECT_TRUE(host.calls_of("reload_window").empty());
}

TEST_F(MainWindow, GeometryTextHasQuestionMarksForWhatCannotBeRead) {
    host.set_window_position("main", {100, -20});
    EXPECT_EQ(window_geometry_text(host, "main"), "main at 100,-20 1280x840");
    EXPECT_EQ(window_geometry_text(host, "nowhere"), "nowhere at ? ?");
}

}  // namespace
}  // namespace kv::app
