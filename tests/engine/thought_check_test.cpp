// The thought check: the newness of a passage, repeated sentences, and one check after
// another through its gates with a field, a clock and a notch of the test's own, the facts in
// a real encrypted store and an OpenAI-style service on 127.0.0.1 for the contradictions.
#include "engine/thought_check.h"

#include <gtest/gtest.h>

#include "engine/chat_service.h"
#include "signals/signal_state.h"
#include "support/scoped_time_zone.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;

TEST(ThoughtCheck, NewPassages) {
    const std::string base(120, 'a');
    struct Case {
        const char* what;
        std::optional<std::string> previous;
        std::string text;
        bool is_new;
    };
    const Case cases[] = {
        {"nothing before", std::nullopt, "x", true},
        {"unchanged", base + "end of it", base + "end of it", false},
        {"grown at its start", base + "end of it", "more " + base + "end of it", false},
        {"typed at its end", base + "end of it", base + "end of it and more", true},
        {"80 characters more, same end", base, std::string(80, 'b') + base, true},
        {"79 characters more, same end", base, std::string(79, 'b') + base, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_new_passage(c.previous, c.text), c.is_new) << c.what;
}

TEST(ThoughtCheck, RepeatedSentences) {
    const std::string ship = "We will ship the release on Friday morning.";
    EXPECT_EQ(repeated_sentences(ship + " Then " + ship),
              std::vector<std::string>{});  // "Then We ..." differs
    EXPECT_EQ(repeated_sentences(ship + " " + ship),
              std::vector<std::string>{"We will ship the release on Friday morning"});
    EXPECT_EQ(repeated_sentences(ship + "\n" + ship + "! " + ship + "?"),
              std::vector<std::string>{"We will ship the release on Friday morning"});
    EXPECT_EQ(repeated_sentences("We ship on Friday morning. We ship on Friday morning."),
              std::vector<std::string>{});
    EXPECT_EQ(repeated_sentences("We will SHIP the   release on Friday morning. " + ship),
              std::vector<std::string>{"We will ship the release on Friday morning"});
}

struct Card {
    std::string kind, title;
    std::vector<std::string> lines;
};

class ThoughtChecks : public testing::SignalState {
  protected:
    ThoughtChecks() {
        forget_thought_check();
        base::lock(state().settings)->thoughtCheckEnabled = true;
        io_.read_focused = [this]() -> std::optional<FocusedField> { return field_; };
        io_.notch = [this](std::string_view kind, std::string_view title,
                           const std::vector<std::string>& lines) {
            cards_.push_back({std::string(kind), std::string(title), lines});
        };
        io_.target = [this](state::AppState&, std::string_view) -> Result<runtime::ModelTarget> {
            return service_.target();
        };
        io_.now = std::chrono::steady_clock::time_point{} + 1000s;
    }
    ~ThoughtChecks() override { forget_thought_check(); }

    bool check_after(std::chrono::seconds later) {
        io_.now += later;
        return thought_check(state(), io_);
    }
    void type(std::string text, std::string app = "Mousepad",
              std::optional<std::string> address = std::nullopt) {
        field_ = FocusedField{std::move(app), std::move(text), std::move(address)};
    }

    testing::ChatService service_;
    ThoughtCheckIo io_;
    std::optional<FocusedField> field_;
    std::vector<Card> cards_;
    std::optional<state::WritingGuard> writer_;
};

const std::string kFiller =
    "Dear team, here is where the planning stands after this week's long round of reviews and "
    "calls with "
    "everyone involved. ";
const std::string kTwice = "We will ship the release on Friday morning. ";

TEST_F(ThoughtChecks, ARepeatedSentenceReachesTheNotchThenThePausesHold) {
    type(kFiller + kTwice + kTwice);
    ASSERT_TRUE(check_after(0s));
    ASSERT_EQ(cards_.size(), 1u);
    EXPECT_EQ(cards_[0].kind, "help");
    EXPECT_EQ(cards_[0].title, "While you write");
    EXPECT_EQ(cards_[0].lines,
              std::vector<std::string>{
                  "You said this twice: \"We will ship the release on Friday morning\""});
    EXPECT_TRUE(service_.bodies().empty());  // no facts: no model call
    type(kFiller + kTwice + kTwice + "And once more typed at the end of it all.");
    EXPECT_FALSE(check_after(60s));  // within 90 s of the nudge
    EXPECT_EQ(cards_.size(), 1u);
}

TEST_F(ThoughtChecks, GatesCloseBeforeAnyReading) {
    struct Case {
        const char* what;
        std::function<void()> setup;
    };
    const Case cases[] = {
        {"switched off", [this] { base::lock(state().settings)->thoughtCheckEnabled = false; }},
        {"a writer writes", [this] { writer_.emplace(state()); }},
        {"199 characters",
         [this] { type(std::string(199 - kTwice.size() * 2, 'x') + kTwice + kTwice); }},
        {"a password manager", [this] { type(kFiller + kTwice + kTwice, "KeePassXC"); }},
        {"an excluded site",
         [this] {
             base::lock(state().settings)->excludedUrlPatterns = {"bank.example"};
             type(kFiller + kTwice + kTwice, "Firefox", "https://bank.example/transfer");
         }},
        {"no field", [this] { field_.reset(); }},
    };
    for (const Case& c : cases) {
        forget_thought_check();
        base::lock(state().settings)->thoughtCheckEnabled = true;
        type(kFiller + kTwice + kTwice);
        c.setup();
        EXPECT_FALSE(check_after(100s)) << c.what;
        writer_.reset();
    }
    EXPECT_TRUE(cards_.empty());
    // Within 12 s of the last reading nothing is read; then a passage that grew at its end is.
    const std::string other =
        "Nothing here repeats itself, and no fact is touched by any of these words at all. ";
    forget_thought_check();
    type(kFiller + other);
    EXPECT_FALSE(check_after(100s));
    type(kFiller + other + kTwice + kTwice);
    EXPECT_FALSE(check_after(5s));
    EXPECT_TRUE(check_after(12s));
    // The same text read again later is not new: nothing is searched or shown.
    EXPECT_FALSE(check_after(100s));
    EXPECT_EQ(cards_.size(), 1u);
}

TEST_F(ThoughtChecks, TwoWritersCountedTheFirstEndingDoesNotOpenTheGate) {
    type(kFiller + kTwice + kTwice);
    std::optional<state::WritingGuard> first(std::in_place, state());
    {
        state::WritingGuard second(state());
        first.reset();
        EXPECT_FALSE(check_after(100s));
    }
    EXPECT_TRUE(check_after(100s));
}

TEST_F(ThoughtChecks, AContradictedFactComesFromTheModel) {
    testing::ScopedTimeZone utc("UTC");
    const int64_t memory = add_memory({.title = "Launch plan"});
    exec(
        "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, origin, created_at) "
        "VALUES (" +
        std::to_string(memory) +
        ", 'release', 'day', 'Thursday', 'release|day', 1741168800000, 'model', 1)");
    base::lock(state().settings)->purposeHow = {"Be direct"};
    service_.answer(
        R"({"contradictions":[{"you_wrote":"Friday","memory_says":"the release is on Thursday"},{"you_wrote":"x"}]})");
    type(kFiller +
         "The release goes out on Friday, with the notes and password: hunter2 attached for "
         "everyone.");
    ASSERT_TRUE(check_after(0s));
    ASSERT_EQ(cards_.size(), 1u);
    EXPECT_EQ(cards_[0].lines,
              std::vector<std::string>{
                  "You wrote \"Friday\" but your memory says the release is on Thursday"});
    const std::string user = service_.last_user_message();
    EXPECT_TRUE(user.starts_with("TYPING:\n")) << user;
    EXPECT_NE(
        user.find("\n\nFACTS:\n- release day: Thursday (as of 2025-03-05, from \"Launch plan\")"),
        std::string::npos)
        << user;
    EXPECT_TRUE(user.ends_with("\n\nPRINCIPLES (theirs):\n- Be direct")) << user;
    EXPECT_EQ(user.find("hunter2"), std::string::npos) << user;
}

}  // namespace
}  // namespace kv::engine
