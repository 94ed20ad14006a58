// The link through which a thread that may outlive the application handle (a meeting being
// processed) reaches it: while the handle lives its sends arrive, once it is gone they reach
// nothing, also while the thread still holds the shared state.
#include "engine/app_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/memory_keyring.h"
#include "shell/headless/headless_host.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "support/temp_dir.h"

namespace kv::engine {
namespace {

TEST(AppLink, ASendAfterTheHandleIsGoneReachesNothing) {
    testing::TempDir dir;
    platform::MemoryKeyring keyring;
    shell::HeadlessHost host(app::build_config());
    auto store = store::Store::open(dir.path(), keyring);
    ASSERT_TRUE(store) << store.error();
    // Held here as a processing thread holds it: the state outlives the handle.
    auto shared = std::make_shared<state::AppState>(dir / "memory.db", std::nullopt,
                                                    std::move(*store), store::Settings::defaults());
    std::optional<AppLink> link;
    {
        state::App app(host, app::build_config(), {"kovalune"}, keyring);
        app.manage(shared);
        link.emplace(app);
        link->emit("while-running");
    }
    link->emit("after-the-end");
    link->notch("help", "late", {"never shown"});

    std::vector<std::string> events;
    for (const auto& e : host.calls_of("emit")) events.push_back(e["event"]);
    EXPECT_EQ(events, std::vector<std::string>{"while-running"});
}

}  // namespace
}  // namespace kv::engine
