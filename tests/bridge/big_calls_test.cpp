// Every call is answered soon, whatever its size and whatever else runs: an error that quotes a
// caller's values of megabytes is cut where it is made (never searched for afterwards), the
// status and the settings page answer while a writer holds the Store lock and while briefs of
// ten thousand attendees run, and a stop answers every call still queued. Through the
// dispatcher over a real encrypted store; the waits are bounds that catch a hang, not timings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "base/lock.h"
#include "bridge/command_caller.h"
#include "bridge/responder.h"

namespace kv::bridge {
namespace {

using nlohmann::json;
using testing::answer_text;
using testing::CommandCaller;
using namespace std::chrono_literals;

// A caller's text as an error names it: the first 2,000 characters and the length.
std::string cut(char c, size_t length) {
    return std::string(2'000, c) + fmt::format("… ({} characters in all)", length);
}

TEST(BigCalls, AnErrorQuotingLongValuesIsAnsweredSoonAndCutWhereItIsMade) {
    CommandCaller program;
    program.manage_state();
    json near_matches = json::array();
    for (int i = 0; i < 200; ++i)
        near_matches.push_back(std::string(2'499, 'z') + static_cast<char>('A' + i % 26));
    struct Case {
        const char* what;
        std::string command;
        json args;
        std::string answer;
    };
    const Case cases[] = {
        {"a value that is a long run of another value, beside it",
         "open_settings_pane",
         {{"a", std::string(800'000, 'x') + "y"}, {"pane", std::string(1'600'000, 'x')}},
         "error: unknown settings pane: " + cut('x', 1'600'000)},
        {"a call of 16 MB whose reader's error quotes a value",
         "list_memories",
         {{"query", std::string(5'000'000, 'q') + "y"}, {"limit", std::string(11'000'000, 'q')}},
         "error: invalid args `limit` for command `list_memories`: invalid type: string \"" +
             cut('q', 11'000'000) + "\", expected u32"},
        {"a long value beside 200 texts that nearly match it",
         "open_settings_pane",
         {{"notes", near_matches}, {"pane", std::string(3'000'000, 'z')}},
         "error: unknown settings pane: " + cut('z', 3'000'000)},
        {"a command name of 3 MB", std::string(3'000'000, 'n'), json::object(),
         "error: Command " + cut('n', 3'000'000) + " not found"},
    };
    for (const Case& c : cases) {
        // Minutes before: the error was searched for each long text of the payload.
        const std::string answer = program.call(c.command, c.args, 20s);
        EXPECT_LT(answer.size(), 10'000u) << c.what;
        EXPECT_EQ(answer, c.answer) << c.what;
    }
}

// Two calls whose answers must come while something else holds the Store lock or the workers.
void expect_status_and_settings_answer(CommandCaller& program, const char* while_what) {
    auto status = program.send("get_status", {{"todayStart", 0}});
    auto settings = program.send("get_settings");
    ASSERT_EQ(status.wait_for(5s), std::future_status::ready) << "get_status, " << while_what;
    ASSERT_EQ(settings.wait_for(5s), std::future_status::ready) << "get_settings, " << while_what;
    const Answer got_status = status.get();
    EXPECT_TRUE(got_status) << got_status.error();
    const Answer got_settings = settings.get();
    EXPECT_TRUE(got_settings) << got_settings.error();
}

TEST(BigCalls, TheStatusAndTheSettingsAnswerWhileAWriterHoldsTheStore) {
    CommandCaller program;
    state::AppState& state = program.manage_state();
    expect_status_and_settings_answer(program, "alone");  // finds the read connection
    auto store = base::lock(state.store);                 // a writer: a forget, an import
    expect_status_and_settings_answer(program, "while a writer holds the Store lock");
}

TEST(BigCalls, EightBriefsOfTenThousandAttendeesLeaveTheStatusAnswered) {
    CommandCaller program(4);
    state::AppState& state = program.manage_state();
    ASSERT_TRUE(program.call("add_note", {{"text", "Quarterly planning with Person 00042"}})
                    .starts_with("ok: "));
    expect_status_and_settings_answer(program, "alone");
    json attendees = json::array();
    for (int i = 0; i < 10'000; ++i) attendees.push_back(fmt::format("Person {:05}", i));

    std::vector<std::future<Answer>> briefs;
    {
        // A writer holds the Store lock throughout: a brief that looked its attendees up under
        // it held all four workers, and the status waited behind them.
        auto store = base::lock(state.store);
        for (int i = 0; i < 8; ++i)
            briefs.push_back(program.send(
                "pill_brief", {{"title", "Quarterly planning"}, {"attendees", attendees}}));
        expect_status_and_settings_answer(program, "while eight briefs run");
        for (auto& brief : briefs)
            ASSERT_EQ(brief.wait_for(30s), std::future_status::ready)
                << "a brief waited for the Store lock";
    }
    for (auto& brief : briefs) {
        const Answer got = brief.get();
        ASSERT_TRUE(got) << got.error();
        const json page = json::parse(got->text);
        ASSERT_EQ(page["people"].size(), 10'000u);  // one person an attendee, as before
        EXPECT_EQ(page["people"][42]["name"], "Person 00042");
    }
}

TEST(AsyncRuntime, AStopAnswersEveryQueuedCallAlsoWhenAWorkerIsStillBusy) {
    auto runtime = AsyncRuntime::start(1);
    ASSERT_TRUE(runtime) << runtime.error();
    // Shared with the threads left behind, which may still wake after the test has ended.
    auto release = std::make_shared<std::latch>(1);
    std::latch holding(1);
    (*runtime)->spawn([&holding, release] {
        holding.count_down();
        release->wait();
    });
    holding.wait();
    base::Guarded<std::vector<std::string>> answers;
    auto reply = [&answers](Answer a) { base::lock(answers)->push_back(a ? "ok" : a.error()); };
    for (int i = 0; i < 50; ++i)
        (*runtime)->spawn([r = Responder("get_status", reply)]() mutable { r.answer(Answer{}); });
    (*runtime)->spawn_in_lane("backup_now", [release] { release->wait(); });
    for (int i = 0; i < 3; ++i)
        (*runtime)->spawn_in_lane(
            "backup_now", [r = Responder("backup_now", reply)]() mutable { r.answer(Answer{}); });

    // The worker and the lane stay busy past the bound: the run time is left behind, and every
    // call queued behind them is answered all the same.
    EXPECT_FALSE((*runtime)->shutdown_within(50ms));
    {
        auto got = base::lock(answers);
        ASSERT_EQ(got->size(), 53u);
        for (size_t i = 0; i < got->size(); ++i)
            EXPECT_EQ((*got)[i], i < 3 ? "The call backup_now ended before it was answered"
                                       : "The call get_status ended before it was answered")
                << i;
    }
    // A call handed over after the stop is answered at once.
    (*runtime)->spawn([r = Responder("get_status", reply)]() mutable { r.answer(Answer{}); });
    EXPECT_EQ(base::lock(answers)->size(), 54u);
    release->count_down();  // the busy worker and lane end; their threads were let go
}

}  // namespace
}  // namespace kv::bridge
