// The thought check on a real screen: a GTK window of our own on the test display (Xvfb with
// openbox), text typed into its field with xdotool, read back through AT-SPI by the engine's own
// reader of the focused field; the facts in a real encrypted store and an OpenAI-style service
// on 127.0.0.1 for the contradiction.
#include <gtest/gtest.h>

#include "capture/display_support.h"
#include "engine/chat_service.h"
#include "engine/memory_engine.h"
#include "engine/thought_check.h"
#include "signals/signal_state.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;

class DisplayThoughtCheck : public testing::SignalState {
  protected:
    DisplayThoughtCheck() { forget_thought_check(); }
    ~DisplayThoughtCheck() override { forget_thought_check(); }
    testing::ChatService service_;
};

TEST_F(DisplayThoughtCheck, TypedRepeatsAndAContradictedFactReachTheNotch) {
    KV_NEEDS_TEST_DISPLAY();
    const int64_t memory = add_memory({.title = "Launch plan"});
    exec(
        "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, origin, created_at) "
        "VALUES (" +
        std::to_string(memory) +
        ", 'release', 'day', 'Thursday', 'release|day', 1741168800000, 'model', 1)");
    base::lock(state().settings)->thoughtCheckEnabled = true;
    service_.answer(
        R"({"contradictions":[{"you_wrote":"Friday","memory_says":"the release is on Thursday"}]})");

    testing::XClient window("kv_gtk_window", {"Draft"});
    window.activate();
    const std::string typed =
        " Dear team, the release goes out on Friday morning as planned. We will ship the release "
        "on Friday "
        "morning. The notes and the figures follow later today, once they are checked. We will "
        "ship the release on "
        "Friday morning.";
    // The field takes focus with its text selected: what is typed replaces it.
    testing::run_tool({"xdotool", "type", "--delay", "2", typed});

    std::vector<std::string> lines;
    ThoughtCheckIo io;
    io.read_focused = system_engine_sources().read_focused;
    io.notch = [&](std::string_view, std::string_view title,
                   const std::vector<std::string>& shown) {
        EXPECT_EQ(title, "While you write");
        lines = shown;
    };
    io.target = [this](state::AppState&, std::string_view) -> Result<runtime::ModelTarget> {
        return service_.target();
    };
    auto now = std::chrono::steady_clock::now();
    const bool shown = testing::eventually(
        [&] {
            io.now = now += 13s;  // each look is a new reading, past the 12-second pause
            forget_thought_check();
            return thought_check(state(), io);
        },
        20s);
    const auto field = io.read_focused();
    ASSERT_TRUE(shown) << "the field was not read as typed: "
                       << (field ? field->app_name + " | " + field->text : std::string("no field"));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "You said this twice: \"We will ship the release on Friday morning\"",
                         "You wrote \"Friday\" but your memory says the release is on Thursday"}));
    EXPECT_NE(service_.last_user_message().find("- release day: Thursday"), std::string::npos);
}

}  // namespace
}  // namespace kv::engine
