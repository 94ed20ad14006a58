// A must-read announcement shown through the desktop host's notifications by a real
// notification daemon (dunst) on the test's X display, read back with dunstctl; the
// stand-in server is told it was seen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/startup.h"
#include "engine/raise_announcements.h"
#include "shell/desktop/gtk_host_thread.h"
#include "support/child.h"
#include "sync/sync_cycle.h"
#include "sync/sync_fixture.h"

namespace kv::engine {
namespace {

using Json = nlohmann::json;

std::string dunstctl(std::vector<std::string> args, const std::filesystem::path& dir) {
    args.insert(args.begin(), "/usr/bin/dunstctl");
    testing::Child child(args, {}, dir);
    (void)child.wait(std::chrono::seconds(10));
    return child.output();
}

class DisplayAnnouncements : public testing::SeatedComputer {};

TEST_F(DisplayAnnouncements, DunstShowsTheMustReadAndTheServerHearsItWasSeen) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (tests/run_with_display.sh)";
    testing::Child dunst({"/usr/bin/dunst"}, {}, dir_.path());
    ASSERT_TRUE(testing::eventually(
        [&] { return dunstctl({"is-paused"}, dir_.path()).find("false") != std::string::npos; },
        std::chrono::seconds(10)))
        << dunst.output();
    auto host = shell::desktop::GtkHostThread::instance().start(app::build_config());
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE(store().set_setting(sync::kExtrasKey, Json{{"announcements",
                                                            {{{"id", "sec-1"},
                                                              {"level", "must_read"},
                                                              {"title", "Security & you"},
                                                              {"body", "Rotate <keys> today"}}}}}
                                                          .dump()));
    AnnouncementOutlets outlets;
    shell::desktop::GtkHost* gtk = *host;
    outlets.notify = [gtk](std::string_view title, std::string_view body) {
        ASSERT_TRUE(gtk->notify(title, body));
    };
    raise_announcements(state(), keyring_, org_, outlets);

    std::string history;
    ASSERT_TRUE(testing::eventually(
        [&] {
            (void)dunstctl({"close-all"}, dir_.path());
            history = dunstctl({"history"}, dir_.path());
            return history.find("Must read: Security") != std::string::npos;
        },
        std::chrono::seconds(10)))
        << history;
    const Json shown = Json::parse(history);
    const Json& note = shown["data"][0][0];
    EXPECT_EQ(note["summary"]["data"], "Must read: Security &amp; you");
    EXPECT_EQ(note["body"]["data"], "Rotate &lt;keys&gt; today")
        << "the server's text is not markup";
    EXPECT_EQ(server_.last_body_of("/api/sync/org"),
              Json::parse(R"({"action":"seen","announcementIds":["sec-1"]})"));
    shell::desktop::GtkHostThread::instance().stop();
}

}  // namespace
}  // namespace kv::engine
