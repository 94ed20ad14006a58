#include "shell/headless/headless_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace kv::shell {
namespace {

using namespace std::chrono_literals;

AppConfig two_windows() {
    AppConfig config;
    WindowConfig main;
    main.label = "main";
    main.size = {800, 600};
    WindowConfig hidden;
    hidden.label = "overlay";
    hidden.size = {400, 300};
    hidden.visible = false;
    config.windows = {main, hidden};
    return config;
}

TEST(HeadlessHost, LoopRunsReadyThenPostedWorkThenTheExitEvents) {
    HeadlessHost host(two_windows());
    std::vector<std::string> seen;
    host.post([&] { seen.push_back("posted before run"); });
    int code = host.run([&](const RunEvent& e) {
        switch (e.kind) {
            case RunEventKind::Ready:
                seen.push_back("ready");
                host.post([&] {
                    seen.push_back("posted in ready");
                    std::thread([&] { host.request_exit(3); }).join();
                    host.request_exit(9);  // a second request changes nothing
                    host.post([&] { seen.push_back("posted after the exit request"); });
                });
                break;
            case RunEventKind::ExitRequested:
                seen.push_back("exit requested " + std::to_string(e.exit_code.value_or(-1)));
                break;
            case RunEventKind::Exit:
                seen.push_back("exit");
                break;
        }
    });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"ready", "posted before run", "posted in ready",
                                              "exit requested 3", "exit"}));
}

TEST(HeadlessHost, RecordsEveryCallAndKeepsTheWindowsState) {
    testing::TempDir dir;
    HeadlessHost host(two_windows(), dir / "journal");
    EXPECT_TRUE(host.has_window("main"));
    EXPECT_EQ(host.is_visible("overlay"), false);
    ASSERT_TRUE(host.show_window("overlay"));
    ASSERT_TRUE(host.focus_window("overlay"));
    ASSERT_TRUE(host.set_window_position("overlay", {10, 20}));
    Payload payload;
    payload["page"] = "tasks";
    payload["activity"] = nullptr;
    ASSERT_TRUE(host.emit("navigate", payload));
    auto missing = host.hide_window("nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "there is no window \"nowhere\"");
    EXPECT_FALSE(host.emit_to("nowhere", "x", nullptr));

    auto overlay = host.window("overlay");
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(overlay->visible);
    EXPECT_TRUE(overlay->focused);
    EXPECT_EQ(host.outer_position("overlay"), (PhysicalPosition{10, 20}));

    std::ifstream in(dir / "journal");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            R"({"op":"show_window","window":"overlay"})",
            R"({"op":"focus_window","window":"overlay"})",
            R"({"op":"set_window_position","x":10.0,"y":20.0,"window":"overlay"})",
            R"({"op":"emit","event":"navigate","payload":{"page":"tasks","activity":null}})",
            R"({"op":"hide_window","window":"nowhere","error":"no such window"})",
            R"({"op":"emit_to","window":"nowhere","event":"x","payload":null,"error":"no such window"})",
        }));
    EXPECT_EQ(host.calls().size(), lines.size());
}

TEST(HeadlessHost, CloseRequestsAndDialogs) {
    HeadlessHost host(two_windows());
    host.set_window_event_handler([&](const WindowEvent& e) {
        return e.label == "main" ? WindowEventResponse::PreventClose : WindowEventResponse::Proceed;
    });
    host.deliver_window_event("main", WindowEventKind::CloseRequested);
    host.deliver_window_event("overlay", WindowEventKind::CloseRequested);
    host.post([&] { host.request_exit(0); });
    EXPECT_EQ(host.run([](const RunEvent&) {}), 0);
    EXPECT_TRUE(host.has_window("main"));
    EXPECT_FALSE(host.has_window("overlay"));
    EXPECT_EQ(host.pick_folder("Choose a folder Kovalune may read"), std::nullopt);
    EXPECT_TRUE(host.pick_files("Choose scans", {"Images", {"png"}}).empty());
    EXPECT_FALSE(host.ask_yes_no("t", "x"));
    EXPECT_EQ(host.calls_of("pick_folder").size(), 1u);
}

}  // namespace
}  // namespace kv::shell
