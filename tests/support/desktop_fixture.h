// The desktop host on the test's X display (tests/run_with_display.sh) with the program's
// windows, an application handle, a registered AppState over a real database, and a second X
// client that looks at the windows from outside. The pages are loaded before a test begins;
// `page` runs script in one of them. Without a display the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_windows.h"
#include "app/notch_watch.h"
#include "app/startup.h"
#include "bridge/async_runtime.h"
#include "bridge/dispatcher.h"
#include "platform/memory_keyring.h"
#include "shell/desktop/gtk_host_thread.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "support/x_probe.h"

namespace kv::testing {

using shell::desktop::GtkHost;
using shell::desktop::GtkHostThread;

class DesktopFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display (tests/run_with_display.sh)";
        testing::reset_shell_values();
        auto started = GtkHostThread::instance().start(config);
        ASSERT_TRUE(started) << started.error();
        host = *started;
        app = std::make_unique<state::App>(*host, config, std::vector<std::string>{"kovalune"},
                                           keyring);
        app::install_windows(*app);
        auto opened = store::Store::open_file(dir / "memory.db", keyring);
        ASSERT_TRUE(opened) << opened.error();
        state = std::make_shared<state::AppState>(dir / "memory.db", std::nullopt,
                                                  std::move(*opened), store::Settings{});
        app->manage(state);
        host->set_window_event_handler(
            [this](const shell::WindowEvent& e) { return app::on_window_event(*app, e); });
        for (const char* label : {"main", "overlay", "notch"})
            ASSERT_TRUE(host->wait_until_loaded(label, std::chrono::seconds(20))) << label;
        ASSERT_TRUE(x.open());
    }
    void TearDown() override {
        app::stop_notch_mouse();
        if (host) GtkHostThread::instance().stop();
        testing::reset_shell_values();
    }

    ::Window xid(std::string_view label) { return host->x11_window(label).value(); }
    nlohmann::json page(std::string_view label, std::string_view body) {
        auto answer = host->run_page_function(label, body, std::chrono::seconds(5));
        EXPECT_TRUE(answer) << answer.error();
        return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
    }
    // Every event the page hears from now on, by name, kept in window.__heard.
    void listen_in(std::string_view label, std::string_view event) {
        page(label,
             fmt::format(
                 "window.__heard = window.__heard || [];"
                 "kovalune.listen('{}', function (p) {{ window.__heard.push(p); }}); return true;",
                 event));
    }
    nlohmann::json heard(std::string_view label) {
        return page(label, "return window.__heard || [];");
    }

    testing::TempDir dir;
    platform::MemoryKeyring keyring;
    shell::AppConfig config = app::build_config();
    GtkHost* host = nullptr;
    std::unique_ptr<state::App> app;
    std::shared_ptr<state::AppState> state;
    testing::XProbe x;
};

// The same with the program's dispatcher answering the pages' calls, on an async run time of
// `workers` workers.
class DispatchingDesktopFixture : public DesktopFixture {
  protected:
    explicit DispatchingDesktopFixture(size_t workers = 2) : workers_(workers) {}
    void SetUp() override {
        DesktopFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto started = bridge::AsyncRuntime::start(workers_);
        ASSERT_TRUE(started) << started.error();
        runtime = std::move(*started);
        host->set_command_handler(bridge::command_handler(*app, *runtime));
    }
    void TearDown() override {
        DesktopFixture::TearDown();  // the host first: its handler uses the run time
        if (runtime) runtime->shutdown();
    }

    std::unique_ptr<bridge::AsyncRuntime> runtime;

  private:
    size_t workers_;
};

}  // namespace kv::testing
