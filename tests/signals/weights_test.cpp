// Signal weights: the overlay of the learned map on the defaults, and learning from verdicts,
// saved into the Settings of a real store.
#include "signals/weights.h"

#include <gtest/gtest.h>

#include "signals/signal_state.h"

namespace kv::signals {
namespace {

TEST(SignalWeights, LearningMovesTheSignalsFeaturesOnly) {
    const Weights defaults = default_weights();
    ASSERT_EQ(defaults.size(), 12u);
    struct Case {
        const char* what;
        Weights start;
        std::map<std::string, double> features;
        const char* action;
        std::map<std::string, double> expected;  // the changed weights
    };
    Weights pinned = defaults;
    pinned["task"] = 0.7;
    pinned["fresh"] = 0.6;
    Weights low = defaults;
    low["due"] = 0.12;
    const Case cases[] = {
        {"pinning raises",
         defaults,
         {{"task", 1.0}, {"fresh", 1.0}},
         "pinned",
         {{"task", 0.7}, {"fresh", 0.6}}},
        {"noise after the pin lowers",
         pinned,
         {{"task", 1.0}, {"fresh", 1.0}},
         "noise",
         {{"task", 0.55}, {"fresh", 0.45}}},
        {"a zero value keeps its weight", defaults, {{"fresh", 0.0}}, "up", {{"fresh", 0.5}}},
        {"noise stops at 0.1", low, {{"due", 1.0}}, "noise", {{"due", 0.1}}},
        {"an unknown feature starts from 1.0",
         defaults,
         {{"mood", 1.0}},
         "pinned",
         {{"mood", 1.1}}},
    };
    for (const Case& c : cases) {
        auto learned = learned_weights(c.start, c.features, c.action);
        ASSERT_TRUE(learned) << c.what;
        for (const auto& [name, weight] : c.expected)
            EXPECT_NEAR(learned->at(name), weight, 1e-9) << c.what << " " << name;
        for (const auto& [name, weight] : c.start) {
            if (!c.expected.contains(name)) {
                EXPECT_EQ(learned->at(name), weight) << c.what << " " << name;
            }
        }
    }
    Weights high = defaults;
    high["soon"] = 5.95;
    EXPECT_EQ(learned_weights(high, {{"soon", 1.0}}, "pinned")->at("soon"), 6.0);
    EXPECT_FALSE(learned_weights(defaults, {{"task", 1.0}}, "done"));
    EXPECT_FALSE(learned_weights(defaults, {{"task", 1.0}}, "open"));
}

class SignalLearning : public testing::SignalState {};

TEST_F(SignalLearning, AVerdictIsSavedWithAllTheDefaults) {
    learn_from_feedback(state(), {{"task", 1.0}, {"fresh", 1.0}}, "pinned");
    const store::Settings saved = base::lock(state().store)->load_settings();
    EXPECT_EQ(saved.signalWeights.size(), 12u);
    EXPECT_NEAR(saved.signalWeights.at("task").value(), 0.7, 1e-9);
    EXPECT_NEAR(effective_weights(*base::lock(state().settings)).at("fresh"), 0.6, 1e-9);

    learn_from_feedback(state(), {{"task", 1.0}}, "done");
    EXPECT_NEAR(base::lock(state().store)->load_settings().signalWeights.at("task").value(), 0.7,
                1e-9);
}

}  // namespace
}  // namespace kv::signals
