// The signal commands through the dispatcher, on a real encrypted database: the day's list
// (rebuilt when today has none), the refresh, the user's order and verdicts with what they
// teach the weights, and the refusals.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/local_days.h"
#include "bridge/command_caller.h"
#include "store/day_records.h"
#include "store/signal.h"
#include "store/store.h"

namespace kv::commands {
namespace {

using nlohmann::json;

class SignalCommands : public ::testing::Test {
  protected:
    void SetUp() override { state = &program.manage_state(); }

    json ok(const std::string& name, json args = json::object()) {
        const std::string answer = program.call(name, std::move(args));
        EXPECT_TRUE(answer.starts_with("ok: ")) << name << ": " << answer;
        return answer.starts_with("ok: ") ? json::parse(answer.substr(4)) : json();
    }
    // Four of today's signals, ranked 1 to 4 in this order.
    std::vector<int64_t> today_signals() {
        std::vector<store::SignalCandidate> rows;
        for (int i = 0; i < 4; ++i)
            rows.push_back({"task",
                            "Task " + std::to_string(i),
                            "",
                            10 + i,
                            0,
                            4.0 - i,
                            {{"task", 1.0}, {"fresh", 1.0}}});
        auto store = base::lock(state->store);
        EXPECT_TRUE(store->replace_day_signals(day(), rows, base::now_ms()));
        auto rows_of_day = store->signals_of_day(day());
        EXPECT_TRUE(rows_of_day);
        std::vector<int64_t> ids;
        for (const auto& s : rows_of_day.value()) ids.push_back(s.id);
        return ids;
    }
    std::string day() const { return base::local_day(base::now_ms()); }
    double weight(const std::string& name) {
        const auto& weights = base::lock(state->store)->load_settings().signalWeights;
        auto found = weights.find(name);
        return found == weights.end() ? -1 : found->second.value();
    }

    testing::CommandCaller program;
    state::AppState* state = nullptr;
};

TEST_F(SignalCommands, TheDayIsReadWithItsAlignment) {
    json answer = ok("signals");
    EXPECT_EQ(answer["day"], day());
    EXPECT_EQ(answer["signals"], json::array());
    EXPECT_EQ(answer["alignment"], nullptr);
    EXPECT_EQ(answer["whySet"], false);
    const auto ids = today_signals();
    ASSERT_TRUE(base::lock(state->store)->put_alignment_day({day(), 0.5, 4, 2}));
    base::lock(state->settings)->purposeWhy = "  Help small shops  ";
    answer = ok("signals");
    ASSERT_EQ(answer["signals"].size(), 4u);
    EXPECT_EQ(answer["signals"][0]["id"], ids[0]);
    EXPECT_EQ(answer["alignment"], json::parse("[0.5,4,2]"));
    EXPECT_EQ(answer["whySet"], true);
    // An earlier day without signals is not rebuilt.
    answer = ok("signals", {{"ms", 86'400'000}});
    EXPECT_EQ(answer["signals"], json::array());
    EXPECT_EQ(answer["alignment"], nullptr);

    EXPECT_EQ(ok("refresh_signals"), 0);  // no candidates: the open rows go
    EXPECT_EQ(program.emitted("signals-changed").size(), 1u);
}

TEST_F(SignalCommands, AFailedReadRejectsTheDayWhileTheGapsStillAnswer) {
    (void)today_signals();
    ASSERT_TRUE(base::lock(state->store)->put_alignment_day({day(), 0.5, 4, 2}));
    ASSERT_TRUE(base::lock(state->store)
                    ->db()
                    .exec("ALTER TABLE alignment_days RENAME TO alignment_days_gone"));
    EXPECT_EQ(program.call("signals", {{"ms", base::now_ms()}}),
              "error: no such table: alignment_days");
    // The gaps read tasks and people: each source that fails adds nothing.
    ASSERT_TRUE(base::lock(state->store)
                    ->db()
                    .exec("ALTER TABLE tasks RENAME TO tasks_gone; ALTER TABLE entities RENAME TO "
                          "entities_gone"));
    EXPECT_EQ(program.call("memory_gaps"), "ok: []");
}

TEST_F(SignalCommands, TheUsersOrderAndVerdictsTeachTheWeights) {
    const auto ids = today_signals();
    EXPECT_EQ(ok("rank_signals", {{"ids", {ids[3], ids[1]}}}), nullptr);
    auto rows = *base::lock(state->store)->signals_of_day(day());
    EXPECT_EQ(rows[0].id, ids[3]);
    EXPECT_EQ(rows[1].id, ids[1]);
    EXPECT_NEAR(weight("task"), 0.7, 1e-9);  // only the one from rank 4 taught "up"
    EXPECT_NEAR(weight("fresh"), 0.6, 1e-9);

    EXPECT_EQ(ok("set_signal_state", {{"id", ids[0]}, {"newState", "noise"}}), nullptr);
    EXPECT_NEAR(weight("task"), 0.55, 1e-9);
    EXPECT_EQ(base::lock(state->store)->signal_by_id(ids[0])->value().state, "noise");
    EXPECT_EQ(ok("set_signal_state", {{"id", ids[2]}, {"newState", "done"}}), nullptr);
    EXPECT_NEAR(weight("task"), 0.55, 1e-9);
    EXPECT_EQ(ok("rank_signals", {{"ids", json::array()}}), nullptr);
    EXPECT_EQ(program.emitted("signals-changed").size(), 4u);

    EXPECT_EQ(program.call("set_signal_state", {{"id", ids[1]}, {"newState", "Done"}}),
              "error: unknown state");
    EXPECT_EQ(program.call("set_signal_state", {{"id", 999'999}, {"newState", "done"}}),
              "error: no such signal");
    EXPECT_EQ(program.emitted("signals-changed").size(), 4u);
}

}  // namespace
}  // namespace kv::commands
