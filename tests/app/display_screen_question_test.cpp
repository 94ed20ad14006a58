// A question about the screen on a real display: a GTK window in front shows an invoice line,
// a card number and a token shaped like an API key; the overlay's showing reads it through
// AT-SPI as capture does, and the "ask-screen" thread answers through the stand-in
// llama-server that the bundled runtime starts.
#include <gtest/gtest.h>

#include "app/capture_threads.h"
#include "app/overlay.h"
#include "base/unicode.h"
#include "capture/display_support.h"
#include "capture/window_reading.h"
#include "commands/ask_screen_thread.h"
#include "engine/bundled_runtime.h"
#include "engine/bundled_stand_in.h"
#include "engine/model_catalogue.h"
#include "engine/screen_question.h"
#include "engine/user_note.h"
#include "platform/accessibility.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

namespace kv::app {
namespace {

using testing::Json;

class DisplayScreenQuestion : public ::testing::Test, public testing::ShellFixture {
  protected:
    DisplayScreenQuestion() {
        setup_.start.poll = std::chrono::milliseconds(20);
        testing::use_stand_in_runtime(*state, llama_);
    }
    ~DisplayScreenQuestion() override { runtime::stop_servers(); }

    std::vector<Json> done_events() {
        std::vector<Json> out;
        for (const auto& e : emits())
            if (e["event"] == "ask-done") out.push_back(e["payload"]);
        return out;
    }

    testing::LlamaFolder llama_;
    engine::RuntimeSetup setup_ = engine::builtin_runtime_setup();
    engine::ScopedRuntimeSetup scoped_{setup_};
};

TEST_F(DisplayScreenQuestion, TheOverlaysContextAnswersAndNeverShowsWhatCaptureWouldNotKeep) {
    KV_NEEDS_TEST_DISPLAY();
    ASSERT_TRUE(open_error.empty()) << open_error;
    testing::XClient client("kv_gtk_window", {"Invoice 4411", "Invoice 4411 is due on 14 March",
                                              "Card 4111 1111 1111 1111",
                                              "Key sk-proj-Abc123Def456Ghi789Jkl012Mno345Pqr678"});
    client.activate();
    install_capture_services();  // as start-up does: the overlay reads the window in front
    // The toolkit registers with the accessibility bus a moment after its window shows.
    ASSERT_TRUE(testing::eventually(
        [&] {
            set_overlay_visible(app, OverlayRequest::Show);
            auto context = *base::lock(state->screen_context);
            return context && context->text.find("Invoice 4411 is due") != std::string::npos;
        },
        std::chrono::seconds(20)));

    llama_.configure(
        Json{{"replies", Json::array({Json{{"pieces", {"It is due ", "on 14 March [S]."}}}})}});
    testing::LogCapture log;
    ASSERT_TRUE(
        commands::spawn_ask_screen(app, {.id = 5, .question = "When is this due?", .history = {}}));
    ASSERT_TRUE(
        testing::eventually([&] { return !done_events().empty(); }, std::chrono::seconds(30)));

    std::vector<std::string> pieces;
    for (const auto& e : emits())
        if (e["event"] == "ask-token") pieces.push_back(e["payload"]["token"]);
    EXPECT_EQ(pieces, (std::vector<std::string>{"It is due ", "on 14 March [S]."}));
    const Json done = done_events().front();
    EXPECT_EQ(done["id"], 5);
    EXPECT_EQ(done["answer"], "It is due on 14 March [S].");
    EXPECT_EQ(done["sources"], Json::array());  // an empty store: the screen alone
    EXPECT_TRUE(done["error"].is_null());
    EXPECT_EQ(done["followups"], Json::array());
    EXPECT_EQ(done["unverified"], Json::array());
    EXPECT_EQ(done["checked"], false);
    EXPECT_EQ(done["scopeFixed"], false);

    auto chats = llama_.requests_to("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    const std::string system = chats[0]["body"]["messages"][0]["content"];
    const std::string user = chats[0]["body"]["messages"][1]["content"];
    EXPECT_EQ(system, std::string(engine::screen_instruction()) + engine::about_user_prompt());
    EXPECT_EQ(base::char_count(engine::screen_instruction()), 672u);
    EXPECT_NE(user.find("[S] ON SCREEN NOW \u00b7 "), std::string::npos) << user;
    EXPECT_NE(user.find(" \u00b7 Invoice 4411 \u00b7 http://127.0.0.1:8080/plans/q3\n"),
              std::string::npos)
        << user;
    EXPECT_NE(user.find("Invoice 4411 is due on 14 March"), std::string::npos) << user;
    EXPECT_NE(user.find("Card [redacted card]"), std::string::npos) << user;
    EXPECT_EQ(user.find("4111 1111"), std::string::npos) << user;
    EXPECT_EQ(user.find("sk-proj-Abc123"), std::string::npos) << user;
    EXPECT_EQ(user.find("hunter2"), std::string::npos) << "the password field is never read";
    EXPECT_TRUE(user.ends_with("QUESTION: When is this due?")) << user;
    ASSERT_FALSE(log.matching("ask-screen: ").empty());
    EXPECT_TRUE(log.matching("ask-screen: ").back().starts_with("ask-screen: 26 chars over "))
        << log.matching("ask-screen: ").back();

    // The same window, now a program that is never captured: no context, the sentence, and no
    // request reaches the model.
    auto seen = capture::windows::top_other_window(*platform::this_thread_desktop(),
                                                   platform::system_accessibility(), true, false);
    ASSERT_TRUE(seen);
    base::lock(state->settings)->excludedApps = {seen->app_name};
    set_overlay_visible(app, OverlayRequest::Show);
    EXPECT_FALSE(base::lock(state->screen_context)->has_value());
    ASSERT_TRUE(commands::spawn_ask_screen(app, {.id = 6, .question = "And this?", .history = {}}));
    ASSERT_TRUE(
        testing::eventually([&] { return done_events().size() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(done_events().back()["error"], engine::kNothingOnScreen);
    EXPECT_EQ(llama_.requests_to("/v1/chat/completions").size(), 1u);
}

}  // namespace
}  // namespace kv::app
