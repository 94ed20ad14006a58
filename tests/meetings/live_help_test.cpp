// Live meeting help against the stand-in llama-server: when it asks (every 220 characters of
// live transcript, not while another model call runs), what it sends, and the feed and notch
// lines it makes of the answer.
#include "engine/live_help.h"

#include <gtest/gtest.h>

#include "bridge/command_caller.h"
#include "engine/user_note.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;
using testing::Json;

class LiveHelp : public ::testing::Test {
  protected:
    void SetUp() override {
        set_display_name("");
        set_about_me("");
        reset_help_mark();
        server = llama.start();
        ASSERT_TRUE(server);
        state = &caller.manage_state();
        (void)meetings::pill_live_feed(std::nullopt);
    }
    void live(std::string text, bool recording = true) {
        auto status = base::lock(*state->recording);
        status->recording = recording;
        status->live_text = std::move(text);
        status->meeting_id = 9;
        status->started_at = 1'000'000;
    }
    bool help() {
        return live_meeting_help(
            caller.app(), *state,
            [&](std::string_view) -> Result<runtime::ModelTarget> {
                return runtime::ModelTarget{runtime::BundledTarget{server->port}};
            },
            2'000'000);
    }
    size_t asked() { return llama.requests_to("/v1/chat/completions").size(); }
    std::vector<Json> help_cards() {
        std::vector<Json> out;
        for (auto& p : caller.emitted("notch-update"))
            if (p["title"] == "Meeting help") out.push_back(p["lines"]);
        return out;
    }

    testing::LlamaFolder llama;
    std::optional<runtime::Server> server;
    testing::CommandCaller caller;
    state::AppState* state = nullptr;
};

TEST_F(LiveHelp, AsksEveryTwoHundredTwentyCharactersAndNotWhileTheModelIsBusy) {
    llama.configure({{"replies", {{{"content", R"({"decisions":["Launch in May"]})"}}}}});
    live(std::string(219, 'a'));
    EXPECT_FALSE(help());
    EXPECT_EQ(asked(), 0u);
    // Characters, not bytes: 220 two-byte letters are enough.
    std::string letters;
    for (int i = 0; i < 220; ++i) letters += "ä";
    live(letters);
    state->model_in_use.store(true);
    EXPECT_FALSE(help());
    state->model_in_use.store(false);
    EXPECT_TRUE(help());
    EXPECT_EQ(asked(), 1u);
    live(letters + std::string(219, 'b'));
    EXPECT_FALSE(help());
    live(letters + std::string(220, 'b') + std::string(1'400, 'c'));
    EXPECT_TRUE(help());
    const Json body = llama.requests_to("/v1/chat/completions").back()["body"];
    EXPECT_EQ(body["messages"][1]["content"], "TRANSCRIPT:\n" + std::string(1'400, 'c'));
    EXPECT_EQ(std::string(body["messages"][0]["content"]), std::string(live_help_prompt()));
    // No recording: the mark goes back to 0.
    live("", false);
    EXPECT_FALSE(help());
    live(std::string(220, 'd'));
    EXPECT_TRUE(help());
    EXPECT_EQ(caller.emitted("pill-live").back()["decisions"], Json::parse(R"(["Launch in May"])"));
    EXPECT_EQ(caller.emitted("pill-live").back()["meetingId"], 9);
}

TEST_F(LiveHelp, LinesInOrderAtMostSevenAndNoneForAnAnswerThatIsNotJson) {
    llama.configure(
        {{"replies",
          {{{"content", R"({"questions_for_me":["Can you join?","Is it done?","Who pays?"],
                                      "commitments":["Anna sends the deck","Bo books it","We write it up"],
                                      "dates":["May 12","June 1","July 3"],
                                      "decisions":["ok","Hire two testers","Cut the budget"],"topics":[]})"}},
           {{"content", "sorry, no idea"}}}}});
    live(std::string(220, 'a'));
    EXPECT_TRUE(help());
    ASSERT_EQ(help_cards().size(), 1u);
    EXPECT_EQ(help_cards()[0],
              Json::parse(R"(["They asked: Can you join?","They asked: Is it done?",
        "They asked: Who pays?","Committed: Anna sends the deck","Committed: Bo books it","Committed: We write it up",
        "Date: May 12"])"));
    EXPECT_EQ(caller.emitted("pill-live").back()["decisions"],
              Json::parse(R"(["Hire two testers","Cut the budget"])"));
    live(std::string(440, 'a'));
    EXPECT_TRUE(help());
    EXPECT_EQ(help_cards().size(), 1u);
    EXPECT_EQ(caller.emitted("pill-live").size(), 2u);
}

}  // namespace
}  // namespace kv::engine
