// The commands that act on the program as a whole, called through the dispatcher of a program
// with the headless host.
#include <gtest/gtest.h>
#include <signal.h>

#include "bridge/command_caller.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"
#include "support/log_capture.h"

namespace kv::commands {
namespace {

using testing::CommandCaller;

std::vector<std::string> navigations(shell::HeadlessHost& host) {
    std::vector<std::string> out;
    for (const auto& e : host.calls_of("emit"))
        if (e["event"] == "navigate") out.push_back(e["payload"].dump());
    return out;
}

TEST(WindowCommands, OpenMainHidesTheOverlayShowsTheMainWindowAndNavigates) {
    CommandCaller program;
    auto& host = program.host();
    struct Case {
        nlohmann::json args;
        const char* navigate;
    };
    const Case cases[] = {
        {nlohmann::json::object(), R"({"page":null,"activity":null})"},
        {{{"page", nullptr}, {"activity", nullptr}}, R"({"page":null,"activity":null})"},
        {{{"page", "tasks"}, {"activity", 3}}, R"({"page":"tasks","activity":3})"},
        {{{"activity", -9223372036854775807 - 1}},
         R"({"page":null,"activity":-9223372036854775808})"},
        {{{"page", ""}, {"Activity", 4}}, R"({"page":"","activity":null})"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(host.show_window("overlay"));
        ASSERT_TRUE(host.hide_window("main"));
        EXPECT_EQ(program.call("open_main", c.args), "ok: null") << c.args;
        EXPECT_FALSE(host.window("overlay")->visible) << c.args;
        EXPECT_TRUE(host.window("main")->visible) << c.args;
        EXPECT_TRUE(host.window("main")->focused) << c.args;
        EXPECT_EQ(navigations(host).back(), c.navigate) << c.args;
    }

    const Case refused[] = {
        {{{"activity", 3.0}},
         "error: invalid args `activity` for command `open_main`: invalid type: floating point "
         "`3.0`, expected i64"},
        {{{"activity", 9223372036854775808u}},
         "error: invalid args `activity` for command `open_main`: invalid value: integer "
         "`9223372036854775808`, expected i64"},
        {{{"page", 5}, {"activity", "x"}},
         "error: invalid args `page` for command `open_main`: invalid type: integer `5`, "
         "expected a string"},
    };
    const size_t before = navigations(host).size();
    ASSERT_TRUE(host.show_window("overlay"));
    ASSERT_TRUE(host.hide_window("main"));
    for (const auto& c : refused)
        EXPECT_EQ(program.call("open_main", c.args), c.navigate) << c.args;
    EXPECT_TRUE(host.window("overlay")->visible);
    EXPECT_FALSE(host.window("main")->visible);
    EXPECT_EQ(navigations(host).size(), before);
}

TEST(WindowCommands, TheOverlayComesAndGoes) {
    CommandCaller program;
    auto& host = program.host();
    EXPECT_EQ(program.call("show_overlay"), "ok: null");
    EXPECT_TRUE(host.window("overlay")->visible);
    EXPECT_TRUE(host.window("overlay")->focused);
    EXPECT_EQ(host.calls_of("emit").back()["event"], "overlay-shown");
    EXPECT_EQ(program.call("hide_overlay", {{"ignored", 1}}), "ok: null");
    EXPECT_FALSE(host.window("overlay")->visible);
    EXPECT_EQ(program.call("hide_overlay"), "ok: null");
    EXPECT_FALSE(host.window("overlay")->visible);
}

TEST(WindowCommands, CopyTextReplacesTheClipboard) {
    CommandCaller program;
    EXPECT_EQ(program.call("copy_text"),
              "error: invalid args `text` for command `copy_text`: command copy_text missing "
              "required key text");
    EXPECT_EQ(program.call("copy_text", {{"text", "first"}}), "ok: null");
    EXPECT_EQ(program.call("copy_text", {{"text", "zweite Zeile\n✓"}}), "ok: null");
    EXPECT_EQ(program.host().clipboard(), "zweite Zeile\n✓");
    // The record keeps the length, not what was copied.
    auto copies = program.host().calls_of("set_clipboard_text");
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[1].dump(), R"({"op":"set_clipboard_text","bytes":16})");
}

TEST(WindowCommands, FullScreenForTheMainWindowOnly) {
    CommandCaller program;
    EXPECT_EQ(program.call("set_fullscreen", {{"on", true}}), "ok: null");
    EXPECT_TRUE(program.host().window("main")->fullscreen);
    EXPECT_EQ(program.call("set_fullscreen", {{"on", false}}), "ok: null");
    EXPECT_FALSE(program.host().window("main")->fullscreen);
    EXPECT_EQ(program.call("set_fullscreen", {{"on", "true"}}),
              "error: invalid args `on` for command `set_fullscreen`: invalid type: string "
              "\"true\", expected a boolean");
    EXPECT_EQ(program.host().calls_of("set_fullscreen").size(), 2u);

    // Without a main window there is nothing to change, and that is no error. (The loop runs
    // the close before the call.)
    program.host().deliver_window_event("main", shell::WindowEventKind::CloseRequested);
    EXPECT_EQ(program.call("set_fullscreen", {{"on", true}}), "ok: null");
    EXPECT_FALSE(program.host().window("main"));
    EXPECT_EQ(program.host().calls_of("set_fullscreen").size(), 2u);
}

TEST(WindowCommands, SettingsPanes) {
    CommandCaller program;
    struct Case {
        nlohmann::json args;
        const char* answer;
    };
    const Case cases[] = {
        {{{"pane", "accessibility"}},
         "error: This computer has no accessibility page for Kovalune: it reads windows without a "
         "permission."},
        {{{"pane", "loginItems"}},
         "error: This computer has no page of startup apps: turn Launch at login on or off in "
         "Kovalune's settings."},
        {{{"pane", "microphone"}},
         "error: This computer has no microphone page for Kovalune: choose the input device in "
         "your "
         "desktop's sound settings."},
        {{{"pane", "Accessibility"}}, "error: unknown settings pane: Accessibility"},
        {{{"pane", ""}}, "error: unknown settings pane: "},
        {{{"pane", 3}},
         "error: invalid args `pane` for command `open_settings_pane`: invalid type: integer `3`, "
         "expected a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(program.call("open_settings_pane", c.args), c.answer) << c.args;
}

TEST(WindowCommands, QuitStopsTheModelServersAnswersNullAndEndsTheLoopWithCodeZero) {
    testing::LlamaFolder llama;
    runtime::StartLimits quick;
    quick.poll = std::chrono::milliseconds(50);
    auto server = runtime::start_server(llama.dir(), llama.model(), llama.log(), {}, quick);
    ASSERT_TRUE(server) << server.error();
    pid_t pid = server->process.pid();
    *base::lock(runtime::chat_slot()) = std::move(*server);

    CommandCaller program;
    kv::testing::LogCapture log;
    EXPECT_EQ(program.call("quit_app", {{"anything", 1}}), "ok: null");
    EXPECT_EQ(program.wait_for_loop_end(), 0);
    EXPECT_FALSE(program.host().restart_requested());
    EXPECT_EQ(log.matching("quit from the profile menu").size(), 1u);
    auto exits = program.host().calls_of("request_exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0]["code"], 0);
    EXPECT_FALSE(base::lock(runtime::chat_slot())->has_value());
    EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
}

TEST(WindowCommands, RestartIsNeverAnsweredAndAsksForANewStart) {
    CommandCaller program;
    EXPECT_EQ(program.call("restart_app", nlohmann::json::object(), std::chrono::milliseconds(300)),
              "(no answer)");
    program.wait_for_loop_end();
    EXPECT_TRUE(program.host().restart_requested());
}

TEST(WindowCommands, TheBackupPickerCancelledAnswersNull) {
    CommandCaller program;
    EXPECT_EQ(program.call("choose_backup_file"), "ok: null");
    auto picks = program.host().calls_of("pick_file");
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0]["title"], "Choose a Kovalune backup");
    EXPECT_EQ(picks[0]["filter"].dump(), R"({"name":"Kovalune backup","extensions":["kvault"]})");
}

}  // namespace
}  // namespace kv::commands
