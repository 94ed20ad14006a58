// The lock routine: how the program's shared mutable values are taken.
//
// A `Guarded<T>` holds one value behind its own mutex. `base::lock(value)` blocks the
// calling thread until the value is free: it tries the mutex, and while somebody else holds
// it, sleeps 5 ms and tries again. A wait that passes one second writes one warning while the
// thread still waits and one report when it finally gets the value, both naming the waiting
// thread and the guarded type. It never fails and never times out.
//
// When a holder's work fails (an exception unwinds out of the scope holding the guard), the
// value gets the failed-holder mark. The mark never clears, and the value is still handed
// over unchanged: the next holder sees whatever state the failed one left.
//
// Order: a task holding the Settings and the Store at once takes the Settings first.
// Any thread may call these, including workers of the asynchronous run time.
//
// A `HoldWatch` (for benchmarks) measures how long one guarded value is held: while it
// watches, every release of that value records the time since its take, and the longest is
// kept. Unwatched, a take reads one atomic and a release tests one field.
#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace kv::base {

// The fixed name of a guarded type, its module path first, as the program names its types:
// kv::store::Store is "kovalune_desktop_lib::store::Store". Specialise for a custom name.
template <class T>
struct TypeName {
    static std::string get();
};

namespace detail {

std::string program_type_name(std::string_view compiler_name);

template <class T>
constexpr std::string_view compiler_type_name() {
    std::string_view p = __PRETTY_FUNCTION__;
    auto start = p.find("T = ");
    if (start == std::string_view::npos) return p;
    start += 4;
    auto end = p.find_first_of(";]", start);
    return p.substr(start, end - start);
}

// How a wait reads time and sleeps; tests swap in a fake clock.
struct WaitClock {
    std::chrono::steady_clock::time_point (*now)();
    void (*sleep)(std::chrono::nanoseconds);
};
const WaitClock& real_wait_clock();
void set_wait_clock_for_tests(const WaitClock* clock);  // nullptr restores the real one

// The slow path of `lock`, shared by every guarded type: waits for `mutex` (which the caller
// failed to take once) and returns holding it.
void wait_and_take(std::mutex& mutex, const std::atomic<bool>& failed_holder,
                   std::string (*type_name)());

// The value a `HoldWatch` watches (nullptr: none), and the hold records.
extern std::atomic<const void*> g_watched_value;
int64_t hold_clock_ns();  // never 0
void record_hold(int64_t taken_ns);

}  // namespace detail

template <class T>
std::string TypeName<T>::get() {
    return detail::program_type_name(detail::compiler_type_name<T>());
}

template <class T>
class Guard;

template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // True once a holder failed while holding the value.
    [[nodiscard]] bool failed_holder() const { return failed_holder_.load(); }

private:
    template <class U>
    friend class Guard;
    template <class U>
    friend Guard<U> lock(Guarded<U>& guarded);
    template <class U>
    friend Guard<U> lock_blocking(Guarded<U>& guarded);

    std::mutex mutex_;
    std::atomic<bool> failed_holder_{false};
    T value_;
};

// Exclusive access to a guarded value until the guard goes out of scope (or `release`).
template <class T>
class [[nodiscard]] Guard {
public:
    Guard(Guard&& other) noexcept
        : guarded_(std::exchange(other.guarded_, nullptr)),
          failing_at_take_(other.failing_at_take_),
          taken_ns_(other.taken_ns_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return guarded_->value_; }
    T* operator->() const { return &guarded_->value_; }

    // Gives the value back before the end of the scope.
    void release() {
        if (!guarded_) return;
        if (std::uncaught_exceptions() > failing_at_take_) guarded_->failed_holder_.store(true);
        guarded_->mutex_.unlock();
        guarded_ = nullptr;
        if (taken_ns_ != 0) detail::record_hold(taken_ns_);
    }

private:
    template <class U>
    friend Guard<U> lock(Guarded<U>& guarded);
    template <class U>
    friend Guard<U> lock_blocking(Guarded<U>& guarded);

    explicit Guard(Guarded<T>& guarded)
        : guarded_(&guarded), failing_at_take_(std::uncaught_exceptions()) {
        if (detail::g_watched_value.load(std::memory_order_relaxed) == &guarded)
            taken_ns_ = detail::hold_clock_ns();
    }

    Guarded<T>* guarded_;
    int failing_at_take_;
    int64_t taken_ns_ = 0;  // when a watched value was taken
};

// Takes the value through the lock routine (see the top of this file).
template <class T>
Guard<T> lock(Guarded<T>& guarded) {
    // The uncontended path is one compare-and-swap: no clock, no allocation, no log.
    if (!guarded.mutex_.try_lock()) {
        detail::wait_and_take(guarded.mutex_, guarded.failed_holder_, &TypeName<T>::get);
    }
    return Guard<T>(guarded);
}

// An ordinary blocking lock, for the few small values whose owners take them directly
// (the log writer, registered shortcuts, pill preview state, icon cache and the like).
template <class T>
Guard<T> lock_blocking(Guarded<T>& guarded) {
    guarded.mutex_.lock();
    return Guard<T>(guarded);
}

// Watches the holds of one guarded value until it goes out of scope; one watch at a time.
class HoldWatch {
public:
    template <class T>
    explicit HoldWatch(const Guarded<T>& watched) {
        start(&watched);
    }
    HoldWatch(const HoldWatch&) = delete;
    HoldWatch& operator=(const HoldWatch&) = delete;
    ~HoldWatch();

    // The longest hold released since the watch began (or since `restart`).
    [[nodiscard]] std::chrono::nanoseconds longest() const;
    void restart();

private:
    void start(const void* watched);
};

}  // namespace kv::base
