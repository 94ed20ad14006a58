#include "app/overlay.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/log_capture.h"
#include "support/shell_fixture.h"

namespace kv::app {
namespace {

// Sets or clears KOVALUNE_UNPROTECTED for one test.
class Unprotected {
  public:
    explicit Unprotected(const char* value) {
        if (value)
            setenv("KOVALUNE_UNPROTECTED", value, 1);
        else
            unsetenv("KOVALUNE_UNPROTECTED");
    }
    ~Unprotected() { unsetenv("KOVALUNE_UNPROTECTED"); }
};

class Overlay : public ::testing::Test, public testing::ShellFixture {
  protected:
    // The window in front, as capture would read it.
    void in_front(std::optional<capture::Observation> seen, bool excluded = false) {
        state::ShellServices services;
        services.read_foreground = [seen](bool) { return seen; };
        services.is_excluded = [excluded](const store::Settings&, const capture::Observation&) {
            return excluded;
        };
        services.clean_lines = [](std::string_view text) { return std::string(text); };
        state::set_shell_services(services);
    }
    static capture::Observation editor(std::string text) {
        capture::Observation o;
        o.app_name = "Text Editor";
        o.window_title = "notes.txt";
        o.text = std::move(text);
        return o;
    }
    bool shown() { return host.window("overlay")->visible; }
    std::optional<state::ScreenContext> context() { return *lock(state->screen_context); }
};

TEST_F(Overlay, ShowReadsTheScreenThenComesUpCentredAndFocused) {
    Unprotected unset(nullptr);
    testing::LogCapture log;
    in_front(editor("Quarterly plan\nsecond line"));
    set_overlay_visible(app, OverlayRequest::Show);
    ASSERT_TRUE(shown());
    auto w = *host.window("overlay");
    EXPECT_TRUE(w.focused);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_TRUE(w.content_protected);
    EXPECT_DOUBLE_EQ(w.position.x, (1920 - 720) / 2.0);
    ASSERT_TRUE(context());
    EXPECT_EQ(context()->app_name, "Text Editor");
    EXPECT_EQ(context()->text, "Quarterly plan\nsecond line");
    EXPECT_GT(context()->read_at, 0);
    EXPECT_EQ(emits().back()["event"], "overlay-shown");
    EXPECT_TRUE(emits().back()["payload"].is_null());
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"overlay: show", "overlay: overlay at 600,280 720x520"}));
}

TEST_F(Overlay, ToggleHidesAndLeavesTheContextThenShowsAndRefreshesIt) {
    in_front(editor("first"));
    set_overlay_visible(app, OverlayRequest::Toggle);
    EXPECT_TRUE(shown());
    in_front(editor("second"));
    set_overlay_visible(app, OverlayRequest::Toggle);
    EXPECT_FALSE(shown());
    EXPECT_EQ(context()->text, "first");
    set_overlay_visible(app, OverlayRequest::Toggle);
    EXPECT_TRUE(shown());
    EXPECT_EQ(context()->text, "second");
}

TEST_F(Overlay, NeverCapturedOrBlankWindowsClearTheContext) {
    in_front(editor("something"));
    set_overlay_visible(app, OverlayRequest::Show);
    ASSERT_TRUE(context());

    in_front(editor("secret"), /*excluded=*/true);
    set_overlay_visible(app, OverlayRequest::Show);
    EXPECT_FALSE(context());

    in_front(editor("something"));
    set_overlay_visible(app, OverlayRequest::Show);
    in_front(editor(" \n\t\n "));
    set_overlay_visible(app, OverlayRequest::Show);
    EXPECT_FALSE(context());

    in_front(std::nullopt);
    set_overlay_visible(app, OverlayRequest::Show);
    EXPECT_FALSE(context());
}

TEST_F(Overlay, TheVariableLeavesWindowsUnprotectedWhateverItsValue) {
    lock(state->settings)->pillHideInShares = false;
    {
        Unprotected unset(nullptr);
        EXPECT_FALSE(capture_protection_wanted(app));  // follows the setting
        lock(state->settings)->pillHideInShares = true;
        EXPECT_TRUE(capture_protection_wanted(app));
        protect_overlay(app);
        EXPECT_TRUE(host.window("overlay")->content_protected);
    }
    for (const char* value : {"", "1", "no"}) {
        Unprotected set(value);
        EXPECT_TRUE(unprotected_by_environment()) << value;
        EXPECT_FALSE(capture_protection_wanted(app)) << value;
        set_overlay_visible(app, OverlayRequest::Show);
        EXPECT_FALSE(host.window("overlay")->content_protected) << value;
    }
    Unprotected not_text("\xff\xfe");
    EXPECT_FALSE(unprotected_by_environment());
}

TEST_F(Overlay, LosingFocusHidesIt) {
    set_overlay_visible(app, OverlayRequest::Show);
    shell::WindowEvent blur{"overlay", shell::WindowEventKind::Unfocused};
    hide_overlay_on_blur(app, shell::WindowEvent{"overlay", shell::WindowEventKind::Focused});
    hide_overlay_on_blur(app, shell::WindowEvent{"main", shell::WindowEventKind::Unfocused});
    EXPECT_TRUE(shown());
    hide_overlay_on_blur(app, blur);
    EXPECT_FALSE(shown());
}

}  // namespace
}  // namespace kv::app
