// What the notch says about the window in front, over a real encrypted store with scripted
// window readings: the topic and the person pieces of a title, the earlier memory of the same
// program (more than an hour old), the first person the store knows, and the empty context.
#include "commands/notch_context.h"

#include <gtest/gtest.h>

#include "engine/engine_state.h"
#include "json/record.h"
#include "privacy/never_capture.h"
#include "state/shell_services.h"
#include "store/memory_save.h"
#include "store/store.h"

namespace kv::commands {
namespace {

using Strings = std::vector<std::string>;
constexpr int64_t kNow = 1'000'000'000'000;

TEST(TitleTopic, BeforeTheBarOrDashesAndTheLastSpacedHyphen) {
    EXPECT_EQ(title_topic("Q4 plan - Word"), "Q4 plan");
    EXPECT_EQ(title_topic("Budget - Notes - Editor | Team site"), "Budget - Notes");
    EXPECT_EQ(title_topic("  Roadmap — draft "), "Roadmap");
    EXPECT_EQ(title_topic("Inbox"), "Inbox");
    EXPECT_EQ(title_pieces("Sync: Ana Lind - Teams"), (Strings{"Sync", "Ana Lind", "Teams"}));
    EXPECT_EQ(title_pieces("a (b), c–d"), (Strings{"a", "b", "", "c", "d"}));
}

class NotchContextTest : public ::testing::Test {
  protected:
    void SetUp() override { state::set_shell_services({}); }
    void TearDown() override { state::set_shell_services({}); }
    int64_t memory(std::string app, std::string title, int64_t started,
                   std::vector<std::string> people = {}, std::vector<std::string> tasks = {}) {
        auto store = base::lock(s.state().store);
        const int64_t activity =
            store->insert_activity(app, std::nullopt, title, std::nullopt, started, "work").value();
        store::ExtractedMemory m;
        m.title = title;
        m.summary = std::string(500, 's');
        m.people = std::move(people);
        m.tasks = std::move(tasks);
        m.task_owners = m.people;
        m.keep = true;
        m.confidence = 0.9;
        EXPECT_TRUE(store->save_memory(activity, m, started + 1'000));
        return activity;
    }
    NotchContext in_front(std::optional<capture::Observation> window) {
        return notch_context_of(
            s.state(), [&](bool) { return window; }, kNow);
    }
    static capture::Observation window(std::string app, std::string title) {
        return {std::move(app), std::move(title), std::nullopt,
                std::nullopt,   "https://x.org",  "text"};
    }
    testing::EngineState s;
};

TEST_F(NotchContextTest, NothingUsableGivesTheEmptyContext) {
    const std::string empty =
        R"({"app":"","title":"","url":null,"last":null,"person":null,"connects":[],"notchApps":[]})";
    EXPECT_EQ(json::to_text(in_front(std::nullopt)), empty);
    capture::Observation own = window("Kovalune", "Kovalune");
    own.app_id = "com.kovalune.desktop";
    EXPECT_EQ(json::to_text(in_front(own)), empty);
    state::ShellServices services;
    services.is_excluded = [](const store::Settings&, const capture::Observation& seen) {
        return seen.app_name == "Vault";
    };
    state::set_shell_services(services);
    EXPECT_EQ(json::to_text(in_front(window("Vault", "Secrets - Vault"))), empty);
    EXPECT_EQ(
        json::to_text(in_front(window("Word", "Tax - Word"))),
        R"({"app":"Word","title":"Tax - Word","url":null,"last":null,"person":null,"connects":[],"notchApps":[]})");
}

TEST_F(NotchContextTest, AnAddressThatIsNeverCapturedGivesTheEmptyContext) {
    state::ShellServices services;
    services.is_excluded = [](const store::Settings& settings, const capture::Observation& seen) {
        return privacy::is_excluded(settings, seen.app_name, seen.app_id, seen.url);
    };
    state::set_shell_services(services);
    base::lock(s.state().settings)->excludedUrlPatterns = {"bank.example"};
    const std::string empty =
        R"({"app":"","title":"","url":null,"last":null,"person":null,"connects":[],"notchApps":[]})";
    struct Case {
        std::optional<std::string> url;
        bool empty;
    };
    const Case cases[] = {
        {"https://bank.example/accounts", true},
        {"https://online.BANK.example.com/", true},
        {"https://news.example/bank", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        capture::Observation page = window("Firefox", "Accounts - Firefox");
        page.url = c.url;
        const std::string answer = json::to_text(in_front(page));
        if (c.empty)
            EXPECT_EQ(answer, empty) << c.url.value_or("(none)");
        else
            EXPECT_EQ(answer.substr(0, 53),
                      R"({"app":"Firefox","title":"Accounts - Firefox","url":n)")
                << c.url.value_or("(none)");
    }
    // The window is read with the Settings' rule for browsers' addresses.
    for (const bool read_browser_text : {true, false}) {
        base::lock(s.state().settings)->readBrowserText = read_browser_text;
        std::optional<bool> asked;
        (void)notch_context_of(
            s.state(),
            [&](bool flag) {
                asked = flag;
                return std::optional<capture::Observation>();
            },
            kNow);
        EXPECT_EQ(asked, read_browser_text);
    }
}

TEST_F(NotchContextTest, TheEarlierMemoryOfTheSameProgramMoreThanAnHourOld) {
    (void)memory("Word", "Plan for launch", kNow - 59 * 60'000);
    const int64_t older = memory("Word", "Plan review", kNow - 2 * 3'600'000);
    (void)memory("Writer", "Plan for launch", kNow - 3 * 3'600'000);
    const NotchContext context = in_front(window("Word", "Plan - Word"));
    ASSERT_TRUE(context.last);
    EXPECT_EQ(context.last->activity_id, older);
    EXPECT_EQ(context.last->summary, std::string(180, 's'));
    EXPECT_FALSE(context.url);
}

TEST_F(NotchContextTest, TheFirstKnownPersonOfTheTitle) {
    const int64_t met =
        memory("Teams", "Budget with Ana", kNow - 7'200'000, {"Ana Lind"}, {"Send Ana the budget"});
    (void)memory("Teams", "Review", kNow - 9'000'000, {"Ana Lindqvist"});
    NotchContext context = in_front(window("Teams", "Sync: Ana Lind - Teams"));
    ASSERT_TRUE(context.person) << json::to_text(context);
    EXPECT_EQ(context.person->name, "Ana Lind");
    EXPECT_EQ(context.person->owed, Strings{"Send Ana the budget"});
    EXPECT_EQ(context.person->last_title, "Budget with Ana");
    EXPECT_EQ(context.person->last_at, kNow - 7'200'000);
    (void)met;
    for (const char* title :
         {"Sync: Ana Lindqvistt", "Mute Ana", "Ana Lind 2", "Call with Ana Lind"})
        EXPECT_FALSE(in_front(window("Teams", title)).person) << title;
}

TEST_F(NotchContextTest, ThePeopleMostOftenMetWithWhoTheTitleNames) {
    (void)memory("Teams", "Budget", kNow - 7'200'000, {"Ana Lind", "Bo Berg"});
    (void)memory("Teams", "Budget again", kNow - 8'200'000, {"Ana Lind", "Bo Berg"});
    (void)memory("Mail", "Offer", kNow - 9'200'000, {"Ana Lind", "Cy Dahl"});
    const NotchContext context = in_front(window("Teams", "Sync: Ana Lind - Teams"));
    EXPECT_EQ(context.connects,
              (std::vector<std::pair<std::string, int64_t>>{{"Bo Berg", 2}, {"Cy Dahl", 1}}))
        << json::to_text(context);
    EXPECT_TRUE(in_front(window("Teams", "Standup - Teams")).connects.empty());
}

}  // namespace
}  // namespace kv::commands
