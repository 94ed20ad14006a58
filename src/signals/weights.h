// The weights by which a signal's features are summed into its score, and their learning from
// what the user does with signals: pinning a signal or moving it into the top three raises the
// weights of its features, calling it noise lowers them. The learned weights live in the
// Settings' `signalWeights`, written over the default table.
//
// `default_weights` and `effective_weights` are pure. `learn_from_feedback` runs on the
// command's task and takes the Settings lock and, inside it, the Store lock (the one nesting of
// the signals: Settings first, then Store).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "state/fwd.h"
#include "store/settings.h"

namespace kv::signals {

using Weights = std::map<std::string, double>;

// The twelve default weights: due 3.0, soon 2.5, waiting 2.0, recurrence 1.5, align 2.0,
// stakes 1.0, event 1.5, task 0.6, date 0.8, person 0.6, thread 0.4, fresh 0.5.
[[nodiscard]] Weights default_weights();

// The defaults with every entry of the Settings' signalWeights written over them (names that
// the defaults lack are added as they are).
[[nodiscard]] Weights effective_weights(const store::Settings& settings);

// The weights after one verdict on a signal with `features`: "pinned" and "up" add 0.1 × the
// feature's value, "noise" subtracts 0.15 × it, each weight kept within 0.1 and 6.0 (a feature
// without a weight starts from 1.0); none for any other action.
[[nodiscard]] std::optional<Weights> learned_weights(const Weights& current,
                                                     const std::map<std::string, double>& features,
                                                     std::string_view action);

// Learns one verdict: the Settings' signalWeights become the whole learned map (defaults
// included) and are saved; a failed save keeps the new weights in memory. Any action other
// than "pinned", "up" and "noise" takes no lock and changes nothing.
void learn_from_feedback(state::AppState& state, const std::map<std::string, double>& features,
                         std::string_view action);

}  // namespace kv::signals
