// The day's signals and the user's order and verdicts on them (store/signals.cpp).
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct Signal;
struct SignalCandidate;

class SignalStore : public StoreArea<SignalStore> {
  public:
    // Signals (store/signals.cpp). The day's signals in rank order; one by id (none when
    // there is no row).
    [[nodiscard]] Result<std::vector<Signal>> signals_of_day(std::string_view day);
    [[nodiscard]] Result<std::optional<Signal>> signal_by_id(int64_t id);
    // Replaces the day's open signals with the candidates, keeping the user's pinned, done and
    // noise rows (refreshed when a candidate matches them), and ranks the day 1..n by state
    // (pinned, open, done, noise), then score. A candidate whose score is not finite fails the
    // call before anything changes.
    [[nodiscard]] Status replace_day_signals(std::string_view day,
                                             std::span<const SignalCandidate> candidates,
                                             int64_t now);
    // The user's order: the given ids at their positions (every entry counts, also a repeat or
    // an id of another day), then the day's other signals in their previous order.
    [[nodiscard]] Status rerank_signals(std::string_view day, std::span<const int64_t> ids);
    // The user's verdict on one signal; its rank stays. An unknown id changes nothing.
    [[nodiscard]] Status set_signal_state(int64_t id, std::string_view state);
};

}  // namespace kv::store
