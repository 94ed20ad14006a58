#include "app/second_launch.h"

#include <gtest/gtest.h>

#include "app/app_windows.h"
#include "app/startup.h"
#include "shell/headless/headless_host.h"
#include "state/app_handle.h"

namespace kv::app {
namespace {

TEST(SecondLaunch, ShowsTheMainWindowAndOpensTheFirstPageNamed) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> navigate;  // payloads
    };
    const Case cases[] = {
        {{"kovalune"}, {}},
        {{"kovalune", "--page"}, {}},
        {{"kovalune", "--page", "tasks"}, {R"({"page":"tasks","activity":null})"}},
        {{"kovalune", "--page", "no-such-page", "--page", "tasks"},
         {R"({"page":"no-such-page","activity":null})"}},
        {{"kovalune", "--page", "--page"}, {R"({"page":"--page","activity":null})"}},
        {{"kovalune", "--Page", "tasks"}, {}},
    };
    for (const auto& c : cases) {
        auto config = build_config();
        shell::HeadlessHost host(config);
        host.minimize_for_tests("main");
        (void)host.hide_window("main");
        state::App app(host, config, {"kovalune"});
        app::install_windows(app);
        on_second_instance(app, c.args, "/");
        std::vector<std::string> navigate;
        for (auto& e : host.calls_of("emit"))
            if (e["event"] == "navigate") navigate.push_back(e["payload"].dump());
        EXPECT_EQ(navigate, c.navigate);
        auto main = host.window("main");
        ASSERT_TRUE(main);
        EXPECT_TRUE(main->visible);
        EXPECT_TRUE(main->focused);
        EXPECT_FALSE(main->minimized);
        EXPECT_EQ(host.calls_of("eval_script").size(), 1u);
    }
}

}  // namespace
}  // namespace kv::app
