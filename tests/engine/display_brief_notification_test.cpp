// A brief's desktop notification through the desktop host's libnotify, read back at the
// notification service of python3-dbusmock's notification_daemon template on the test's own
// session bus (tests/run_with_display.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/daily_brief.h"
#include "platform/process.h"
#include "support/desktop_fixture.h"
#include "support/scoped_time_zone.h"

namespace kv::engine {
namespace {

class DisplayBriefNotification : public testing::DesktopFixture {
  protected:
    std::string log_text() const {
        std::ifstream in(dir / "notifications.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(DisplayBriefNotification, TheEveningBriefReachesTheNotificationService) {
    if (!std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "needs Debian's python3 with python3-dbusmock";
    platform::SpawnOptions options;
    options.argv = {"/usr/bin/python3",
                    "-m",
                    "dbusmock",
                    "--template",
                    "notification_daemon",
                    "-l",
                    (dir / "notifications.log").string()};
    auto daemon = platform::spawn(options);
    ASSERT_TRUE(daemon) << daemon.error();
    // The service is there once a notification can be shown.
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
        shown = static_cast<bool>(host->notify("Kovalune", "warming up"));
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(shown) << "no notification service came up";

    testing::ScopedTimeZone zone("Europe/Berlin");
    forget_last_brief();
    WriterEnv env;
    env.now = [] { return testing::local_instant("2025-03-07 19:05"); };
    env.monotonic = [] { return std::chrono::steady_clock::now(); };
    env.target = [](std::string_view) -> Result<runtime::ModelTarget> {
        return fail("no model in this test");
    };
    BriefOutlets out;
    out.notify = [this](std::string_view title, std::string_view body) {
        (void)host->notify(title, body);
    };
    ASSERT_TRUE(daily_brief(*state, env, out));
    forget_last_brief();

    const std::string body =
        "A quiet day: nothing was captured. Open Kovalune \u2192 Today for the rest.";
    ASSERT_TRUE(
        testing::eventually([&] { return log_text().find("Your day so far") != std::string::npos; },
                            std::chrono::seconds(10)))
        << log_text();
    const std::string log = log_text();
    const size_t call = log.find("Your day so far");
    EXPECT_NE(log.find(body, call), std::string::npos) << log;
    daemon->stop(std::chrono::seconds(2));
}

}  // namespace
}  // namespace kv::engine
