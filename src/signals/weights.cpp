#include "signals/weights.h"

#include <algorithm>

#include "base/lock.h"
#include "state/app_state.h"

namespace kv::signals {
namespace {

constexpr double kUpStep = 0.1;
constexpr double kNoiseStep = -0.15;
constexpr double kLowest = 0.1;
constexpr double kHighest = 6.0;
constexpr double kFirstWeight = 1.0;

std::optional<double> step_of(std::string_view action) {
    if (action == "pinned" || action == "up") return kUpStep;
    if (action == "noise") return kNoiseStep;
    return std::nullopt;
}

}  // namespace

Weights default_weights() {
    return {{"due", 3.0},   {"soon", 2.5},   {"waiting", 2.0}, {"recurrence", 1.5},
            {"align", 2.0}, {"stakes", 1.0}, {"event", 1.5},   {"task", 0.6},
            {"date", 0.8},  {"person", 0.6}, {"thread", 0.4},  {"fresh", 0.5}};
}

Weights effective_weights(const store::Settings& settings) {
    Weights weights = default_weights();
    for (const auto& [name, weight] : settings.signalWeights) weights[name] = weight.value();
    return weights;
}

std::optional<Weights> learned_weights(const Weights& current,
                                       const std::map<std::string, double>& features,
                                       std::string_view action) {
    const std::optional<double> step = step_of(action);
    if (!step) return std::nullopt;
    Weights learned = current;
    for (const auto& [name, value] : features) {
        const auto known = learned.find(name);
        const double weight = known == learned.end() ? kFirstWeight : known->second;
        learned[name] = std::min(kHighest, std::max(kLowest, weight + *step * value));
    }
    return learned;
}

void learn_from_feedback(state::AppState& state, const std::map<std::string, double>& features,
                         std::string_view action) {
    if (!step_of(action)) return;
    auto settings = base::lock(state.settings);
    auto learned = learned_weights(effective_weights(*settings), features, action);
    if (!learned) return;
    std::map<std::string, json::Finite> stored;
    for (const auto& [name, weight] : *learned) {
        // A feature value read from the store is finite, so the sum is too; a weight that is
        // not is left as it was rather than written.
        if (auto finite = json::Finite::of(weight))
            stored[name] = *finite;
        else if (auto old = settings->signalWeights.find(name);
                 old != settings->signalWeights.end())
            stored[name] = old->second;
    }
    settings->signalWeights = std::move(stored);
    // A failed save keeps the weights in memory; the next saved Settings carry them.
    (void)base::lock(state.store)->save_settings(*settings);
}

}  // namespace kv::signals
