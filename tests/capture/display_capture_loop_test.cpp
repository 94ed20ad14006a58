// The capture loop on a real X display, with the real window, idle and accessibility sources
// of this thread, and a real encrypted database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "capture/capture_loop.h"
#include "capture/display_support.h"
#include "capture/loop_fixture.h"
#include "json/record.h"
#include "shots/shots.h"

namespace kv::capture {
namespace {

namespace fs = std::filesystem;
using testing::XClient;

class DisplayCaptureLoop : public testing::CaptureLoopFixture {
  protected:
    void SetUp() override {
        if (!testing::on_test_display())
            GTEST_SKIP() << "needs an X display (tests/run_with_display.sh)";
        CaptureLoopFixture::SetUp();
    }

    // Cycles, a fake second apart, until `done` holds (the toolkit's accessibility needs a
    // moment after its window shows) or ten seconds pass.
    template <class F>
    bool cycle_until(CaptureLoop& loop, F done) {
        return testing::eventually(
            [&] {
                now_ += 1'000;
                loop.cycle(shared());
                return done();
            },
            std::chrono::seconds(10));
    }

    LoopSources sources() {
        LoopSources s = system_sources([] { return false; });  // in no organisation
        s.now_ms = [this] { return now_; };
        return s;
    }
};

TEST_F(DisplayCaptureLoop, AWindowInFrontBecomesAnActivityWithSnapshots) {
    XClient client("kv_gtk_window", {"Planning"});
    client.activate();
    CaptureLoop loop(sources());
    ASSERT_TRUE(cycle_until(loop, [&] { return number("SELECT COUNT(*) FROM snapshots") > 0; }));
    EXPECT_EQ(rows("SELECT app_name, app_path, window_title FROM activities"),
              std::vector<std::string>{"kv_gtk_window|" +
                                       testing::tool_path("kv_gtk_window").string() + "|Planning"});
    std::string snapshot = text("SELECT text FROM snapshots");
    EXPECT_NE(snapshot.find("Budget review with the design team on Thursday"), std::string::npos)
        << snapshot;
    EXPECT_EQ(snapshot.find("hunter2"), std::string::npos);
    EXPECT_EQ(base::lock(observation_)->value().url, "http://127.0.0.1:8080/plans/q3");
    EXPECT_EQ(base::lock(status_)->current_app, "kv_gtk_window");

    client.retitle("Planning — week 2");
    cycle_until(loop, [&] { return number("SELECT COUNT(*) FROM activities") == 2; });
    EXPECT_EQ(text("SELECT window_title FROM activities ORDER BY id DESC LIMIT 1"),
              "Planning — week 2");
    EXPECT_EQ(base::lock(status_)->current_title, "Planning — week 2");

    paused_ = true;
    now_ += 5'000;
    loop.cycle(shared());
    EXPECT_FALSE(loop.state().open);
    EXPECT_EQ(events_.back(), "activity-changed");
    EXPECT_FALSE(base::lock(status_)->current_app);
}

TEST_F(DisplayCaptureLoop, OurOwnWindowsAreNeverRead) {
    // A window that names this very process, as the program's own windows do.
    XClient own("kv_x11_window",
                {"Kovalune", "kovalune", "Kovalune Test", "--pid=" + std::to_string(::getpid())});
    own.activate();
    CaptureLoop loop(sources());
    loop.cycle(shared());
    EXPECT_EQ(
        json::to_text(*base::lock(status_)),
        R"({"trusted":true,"idle":false,"excluded":true,"currentApp":null,"currentTitle":null,"lastCaptureAt":null})");
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 0);
}

TEST_F(DisplayCaptureLoop, AHangingScreenshotHelperIsKilledAndCaptureGoesOn) {
    testing::TempDir helper;
    fs::create_symlink(fs::path(KV_BUILD_DIR) / "kv_shot_standin", helper / "kovalune-shot");
    std::ofstream(helper / "behaviour") << "hang\n";
    settings().screenshotsEnabled = true;
    LoopSources s = sources();
    s.take_picture = [&](const fs::path& data_dir, int64_t id, int64_t at) {
        return shots::take_picture_with(helper / "kovalune-shot", data_dir, id, at,
                                        std::chrono::milliseconds(500));
    };
    XClient client("kv_gtk_window", {"Shots"});
    client.activate();
    CaptureLoop loop(std::move(s));
    ASSERT_TRUE(cycle_until(loop, [&] { return number("SELECT COUNT(*) FROM snapshots") > 0; }));
    EXPECT_EQ(text("SELECT COALESCE(image, 'none') FROM snapshots"), "none");
    // The next cycles run as before.
    std::ofstream(helper / "behaviour") << "picture\n";
    now_ += 31'000;
    client.retitle("Shots again");
    ASSERT_TRUE(cycle_until(loop, [&] {
        return number("SELECT COUNT(*) FROM snapshots WHERE image IS NOT NULL") > 0;
    }));
}

TEST_F(DisplayCaptureLoop, IdleTimeComesFromTheServer) {
    auto idle = platform::this_thread_idle().idle_ms();
    ASSERT_TRUE(idle) << "MIT-SCREEN-SAVER answers";
    testing::run_tool({"xdotool", "mousemove", "10", "10"});
    testing::run_tool({"xdotool", "mousemove", "20", "20"});
    EXPECT_LT(*platform::this_thread_idle().idle_ms(), 2'000u) << "input just now";
}

}  // namespace
}  // namespace kv::capture
