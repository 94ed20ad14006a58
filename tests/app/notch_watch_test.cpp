#include "app/notch_watch.h"

#include <gtest/gtest.h>

#include "app/notch_placement.h"
#include "app/notch_update.h"
#include "base/clock.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

namespace kv::app {
namespace {

TEST(NotchPointer, InsideByThePartsMargins) {
    // A window at (100, 0), 200 x 30.
    const shell::PhysicalPosition at{100, 0};
    const shell::PhysicalSize size{200, 30};
    struct Row {
        int x, y;
        bool inside;
    };
    const Row rows[] = {
        {96, 10, true},  {95, 10, false},   // 4 to the left counts, 5 does not
        {304, 10, true}, {305, 10, false},  // 4 to the right
        {150, -6, true}, {150, -7, false},  // 6 above
        {150, 32, true}, {150, 33, false},  // 2 below the bottom edge at 30
        {200, 15, true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(pointer_inside({row.x, row.y}, at, size), row.inside) << row.x << "," << row.y;
}

class NotchMessages : public ::testing::Test, public testing::ShellFixture {};

TEST_F(NotchMessages, AMessageShowsTheNotchAndReachesTheWindows) {
    app::notch_update(app, "brief", "Captured", {"one line"});
    EXPECT_TRUE(host.window("notch")->visible);
    auto sent = emits();
    ASSERT_EQ(sent.back()["event"], "notch-update");
    auto payload = sent.back()["payload"];
    EXPECT_EQ(payload["kind"], "brief");
    EXPECT_EQ(payload["lines"].dump(), R"(["one line"])");
    EXPECT_GT(payload["at"].get<int64_t>(), 0);
    std::vector<std::string> keys;
    for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "title", "lines", "at"}));
}

TEST_F(NotchMessages, APillTurnedOffGetsNothing) {
    lock(state->settings)->notchEnabled = false;
    app::notch_update(app, "help", "Dictation", {"recorder missing"});
    EXPECT_FALSE(host.window("notch")->visible);
    EXPECT_TRUE(emits().empty());
}

TEST_F(NotchMessages, AMessageIsSentAlsoWhenTheRulesHideTheNotch) {
    lock(state->settings)->notchPosition = "menubar";
    app::notch_update(app, "reminder", "Call Ada", {});
    EXPECT_FALSE(host.window("notch")->visible);
    EXPECT_EQ(emitted_names(), std::vector<std::string>{"notch-update"});
}

TEST_F(NotchMessages, TheWatchLogsAtMostOnceInTwentySeconds) {
    testing::LogCapture log;
    const int64_t t = 9'000'000'000'000;
    app::notch_watch_at(app, t);
    app::notch_watch_at(app, t + 19'999);
    EXPECT_EQ(log.matching("notch-watch: notch at").size(), 1u);
    app::notch_watch_at(app, t + 19'999 + 20'000);
    EXPECT_EQ(log.matching("notch-watch: ").size(), 2u);
    EXPECT_TRUE(log.matching("windows:").empty());

    setenv("KOVALUNE_UNPROTECTED", "", 1);
    app::notch_watch_at(app, t + 100'000);
    unsetenv("KOVALUNE_UNPROTECTED");
    EXPECT_EQ(log.matching("windows:\n").size(), 1u);
    // The clock set back a day: the watch logs at once, not a day and twenty seconds later.
    app::notch_watch_at(app, t - 86'400'000);
    EXPECT_EQ(log.matching("notch-watch: notch at").size(), 4u);
}

TEST_F(NotchMessages, TheGreetingComesOncePerSettings) {
    ASSERT_EQ(open_error, "");
    testing::LogCapture log;
    lock(state->settings)->pillShowWhenIdle = false;
    EXPECT_TRUE(notch_should_hide(app));
    greet_pill(app);
    EXPECT_TRUE(saved_settings().pillGreeted);
    int64_t end = lock_blocking(pill_preview())->greeting_end;
    EXPECT_NEAR(static_cast<double>(end - base::now_ms()), 6000.0, 1000.0);
    EXPECT_FALSE(notch_should_hide(app));
    greet_pill(app);
    EXPECT_EQ(log.matching("pill: hello for 6s, then only when it has something to say").size(),
              1u);
}

TEST_F(NotchMessages, EachChangeOfThePointerIsSentOnce) {
    // The headless host has no pointer: a pass with nothing to read sends nothing.
    std::optional<bool> last;
    notch_mouse_pass(app, last);
    EXPECT_FALSE(last);
    EXPECT_TRUE(emits().empty());
}

}  // namespace
}  // namespace kv::app
