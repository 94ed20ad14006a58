// Two small pieces of the memory-engine loop: its waits, made of half-second sleeps that the
// wake flag cuts short, and the test that tells a passing model failure (worth a retry after
// a short wait) from one that will not mend itself.
//
// `wait_or_wake` runs on the memory-engine thread and takes no lock: the wake flag is an
// atomic that every wait consumes with one swap, so one raise wakes exactly one wait, and a
// raise made while no wait runs ends the next wait before its first sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace kv::engine {

inline constexpr std::chrono::milliseconds kWaitSlice{500};

// Waits `length` in half-second sleeps (a wait of N s is at most 2N sleeps; 0.4 s is one),
// swapping `wake` to false before each and ending at once when it was true. True when a
// wake ended the wait. `sleep` stands in for one half-second sleep in tests.
bool wait_or_wake(std::atomic<bool>& wake, std::chrono::milliseconds length,
                  const std::function<void()>& sleep = {});

// True when a later try may pass: a destination that did not answer or broke off, a server
// status 5xx or 429 (a rate limit), a time-out, or a local backend that failed to compute
// (the kinds `transient`, `timed_out` and `backend`).
[[nodiscard]] bool is_transient_error(const Error& error);

}  // namespace kv::engine
