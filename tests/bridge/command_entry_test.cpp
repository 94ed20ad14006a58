// The common form of an entry: parameters in order, injected values, the first failure, the
// answer of each outcome, and the faults a body may throw.
#include "bridge/command_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <stdexcept>

#include "bridge/command_caller.h"
#include "state/app_state.h"
#include "support/log_capture.h"

namespace kv::bridge {
namespace {

using testing::answer_text;
using testing::CommandCaller;

std::atomic<int> g_runs{0};

struct Pair {
    std::string question;
    int64_t id = 0;
    static const json::Record<Pair>& json_record() {
        static const std::array fields{KV_JSON_FIELD(Pair, question), KV_JSON_FIELD(Pair, id)};
        static const json::Record<Pair> record("Pair", fields);
        return record;
    }
};

Status two_args(state::App&, int64_t first, std::string second) {
    ++g_runs;
    if (second == "refuse") return fail("Write something first");
    return first > 0 ? ok() : fail("first " + std::to_string(first));
}
Result<std::optional<std::string>> maybe(std::optional<std::string> text) {
    return text;
}
std::vector<Pair> pairs(int64_t conversationId) {
    return {{"q", conversationId}, {"r", 2}};
}
uint32_t needs_state(state::AppState& state, uint32_t n) {
    return state.paused ? n : n + 1;
}
void nothing() {}
json::Value echo(json::Value body) {
    return body;
}
std::string throws(std::string what) {
    if (what == "library") throw std::runtime_error("sqlite said no");
    throw 42;
}
NoAnswer stays_open() {
    return {};
}

constexpr CommandRow kTwoArgs = command<"two_args", Async, &two_args, "app", "first", "second">();
constexpr CommandRow kMaybe = command<"maybe", Async, &maybe, "text">();
constexpr CommandRow kPairs = command<"pairs", Async, &pairs, "conversationId">();
constexpr CommandRow kNeedsState = command<"needs_state", Async, &needs_state, "state", "n">();
constexpr CommandRow kNothing = command<"nothing", Sync, &nothing>();
constexpr CommandRow kEcho = command<"echo", Async, &echo, "body">();
constexpr CommandRow kThrows = command<"throws", Async, &throws, "what">();
constexpr CommandRow kStaysOpen = command<"stays_open", Sync, &stays_open>();

// Runs the row's entry on this thread, as the dispatcher would, and answers its answer.
std::string run(state::App& app, const CommandRow& row, nlohmann::json payload) {
    std::optional<Answer> answer;
    shell::CommandCall call{std::string(row.name), std::move(payload), "main",
                            [&](Answer a) { answer = std::move(a); }};
    run_command(app, row, call);
    return answer ? answer_text(*answer) : "(no answer)";
}

TEST(CommandEntry, EachCallIsAnsweredAsItsArgumentsAndItsBodySay) {
    CommandCaller program;
    struct Case {
        const CommandRow* row;
        const char* payload;
        const char* answer;
        int body_runs = -1;  // -1: not counted
    };
    const Case cases[] = {
        {&kTwoArgs, R"({"first": 1, "second": "x"})", "ok: null", 1},
        {&kTwoArgs, R"({"first": 1, "second": "refuse"})", "error: Write something first", 1},
        {&kTwoArgs, R"({"first": -3, "second": "x", "third": 0})", "error: first -3", 1},
        // Both bad: only the first in parameter order is named, and the body does not run.
        {&kTwoArgs, R"({"first": 1.5, "second": 2})",
         "error: invalid args `first` for command `two_args`: invalid type: floating point "
         "`1.5`, expected i64",
         0},
        {&kTwoArgs, R"({"second": 2})",
         "error: invalid args `first` for command `two_args`: command two_args missing "
         "required key first",
         0},
        {&kTwoArgs, R"({"first": 1, "second": null})",
         "error: invalid args `second` for command `two_args`: invalid type: null, expected "
         "a string",
         0},
        // A snake_case key is not the camelCase one.
        {&kPairs, R"({"conversation_id": 4})",
         "error: invalid args `conversationId` for command `pairs`: command pairs missing "
         "required key conversationId"},
        // Outcomes: nothing is null, none is null, records keep their declared key order.
        {&kNothing, R"({"ignored": true})", "ok: null"},
        {&kMaybe, R"({})", "ok: null"},
        {&kMaybe, R"({"text": "a\"b"})", R"(ok: "a\"b")"},
        {&kPairs, R"({"conversationId": 9})",
         R"(ok: [{"question":"q","id":9},{"question":"r","id":2}])"},
        {&kEcho, R"({"body": null})", "ok: null"},
        {&kEcho, R"({"body": {"z": 1, "a": [true]}})", R"(ok: {"a":[true],"z":1})"},
    };
    for (const auto& c : cases) {
        g_runs = 0;
        EXPECT_EQ(run(program.app(), *c.row, nlohmann::json::parse(c.payload)), c.answer)
            << c.row->name << " " << c.payload;
        if (c.body_runs >= 0) {
            EXPECT_EQ(g_runs.load(), c.body_runs) << c.payload;
        }
    }
}

TEST(CommandEntry, TheSharedStateMustBeRegistered) {
    CommandCaller program;
    EXPECT_EQ(run(program.app(), kNeedsState, {{"n", 1}}),
              "error: state not managed for field `state` on command `needs_state`. You must call "
              "`.manage()` before using this command");
    program.manage_state();
    EXPECT_EQ(run(program.app(), kNeedsState, {{"n", 1}}), "ok: 2");
}

TEST(CommandEntry, AFaultInTheBodyIsAnsweredWithASentence) {
    CommandCaller program;
    kv::testing::LogCapture log;
    EXPECT_EQ(run(program.app(), kThrows, {{"what", "library"}}),
              "error: The command throws failed unexpectedly: sqlite said no");
    EXPECT_EQ(run(program.app(), kThrows, {{"what", "other"}}),
              "error: The command throws failed unexpectedly");
    EXPECT_EQ(log.matching("failed unexpectedly").size(), 2u);
}

TEST(CommandEntry, OnlyABodyThatAsksForNoAnswerLeavesItsCallOpen) {
    CommandCaller program;
    EXPECT_EQ(run(program.app(), kStaysOpen, nlohmann::json::object()), "(no answer)");
}

}  // namespace
}  // namespace kv::bridge
