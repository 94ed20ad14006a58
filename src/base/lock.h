// The lock routine: how the program's shared mutable values are taken.
//
// A `Guarded<T>` holds one value behind its own ticket lock. `base::lock(value)` blocks the
// calling thread until the value is free, and waiters get it in the order they arrived: a
// waiter draws the next ticket and sleeps until the ticket being served is its own, so a
// thread that lets the value go and asks again at once queues behind those already waiting
// (no waiter starves while others retake the value). A wait that passes one second writes one
// warning while the thread still waits and one report when it finally gets the value, both
// naming the waiting thread and the guarded type. It never fails and never times out.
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
#include <optional>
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

// The lock of one guarded value: tickets handed out in arrival order. `next` is the ticket the
// next taker draws, `serving` the ticket that holds the value; the value is free when they are
// equal. Waiters sleep on `serving` (a futex word) and every release that leaves a waiter
// behind wakes them. 32-bit counters wrap harmlessly: only equality is ever compared.
class TicketLock {
  public:
    // Takes the value only when it is free and nobody waits: one compare-and-swap. The load of
    // `serving` acquires what the last holder's `unlock` released there (the compare-and-swap
    // acquires only from `next`, which no unlock writes).
    bool try_lock() noexcept {
        uint32_t free_ticket = serving_.load(std::memory_order_acquire);
        return next_.compare_exchange_strong(free_ticket, free_ticket + 1,
                                             std::memory_order_acquire, std::memory_order_relaxed);
    }
    // Draws a ticket (the caller then waits for it to be served).
    uint32_t draw() noexcept { return next_.fetch_add(1, std::memory_order_seq_cst); }
    [[nodiscard]] bool served(uint32_t ticket) const noexcept {
        return serving_.load(std::memory_order_acquire) == ticket;
    }
    // Waits until `ticket` is served, at most `at_most` (spurious returns are fine).
    void wait_for(uint32_t ticket, std::chrono::nanoseconds at_most) noexcept;
    // Waits until `ticket` is served.
    void wait(uint32_t ticket) noexcept;
    // How many threads wait for their turn now (not counting the holder).
    [[nodiscard]] uint32_t waiting() const noexcept {
        const uint32_t drawn =
            next_.load(std::memory_order_acquire) - serving_.load(std::memory_order_acquire);
        return drawn == 0 ? 0 : drawn - 1;
    }
    void unlock() noexcept {
        const uint32_t served_now = serving_.fetch_add(1, std::memory_order_seq_cst) + 1;
        if (next_.load(std::memory_order_seq_cst) != served_now) wake_waiters();
    }

  private:
    void wake_waiters() noexcept;
    std::atomic<uint32_t> next_{0};
    std::atomic<uint32_t> serving_{0};
};

// How a wait reads time and sleeps; tests swap in a fake clock. With the real clock a waiter
// sleeps until its turn comes (or the warning is due); with another clock it looks at its
// ticket after every 5 ms `sleep`, so that the test decides when the time passes.
struct WaitClock {
    std::chrono::steady_clock::time_point (*now)();
    void (*sleep)(std::chrono::nanoseconds);
};
const WaitClock& real_wait_clock();
void set_wait_clock_for_tests(const WaitClock* clock);  // nullptr restores the real one

// The slow path of `lock`, shared by every guarded type: queues on `ticket_lock` (which the
// caller failed to take once) and returns holding it.
void wait_and_take(TicketLock& ticket_lock, const std::atomic<bool>& failed_holder,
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
    // How many threads wait for the value now, in the queue behind its holder.
    [[nodiscard]] uint32_t waiting() const { return ticket_lock_.waiting(); }

  private:
    template <class U>
    friend class Guard;
    template <class U>
    friend Guard<U> lock(Guarded<U>& guarded);
    template <class U>
    friend Guard<U> lock_blocking(Guarded<U>& guarded);
    template <class U>
    friend std::optional<Guard<U>> try_lock(Guarded<U>& guarded);

    detail::TicketLock ticket_lock_;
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
        guarded_->ticket_lock_.unlock();
        guarded_ = nullptr;
        if (taken_ns_ != 0) detail::record_hold(taken_ns_);
    }

  private:
    template <class U>
    friend Guard<U> lock(Guarded<U>& guarded);
    template <class U>
    friend Guard<U> lock_blocking(Guarded<U>& guarded);
    template <class U>
    friend std::optional<Guard<U>> try_lock(Guarded<U>& guarded);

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
    // The uncontended path is one compare-and-swap: no clock, no allocation, no log. It fails
    // whenever somebody holds the value or waits for it, so nobody overtakes a waiter.
    if (!guarded.ticket_lock_.try_lock()) {
        detail::wait_and_take(guarded.ticket_lock_, guarded.failed_holder_, &TypeName<T>::get);
    }
    return Guard<T>(guarded);
}

// An ordinary blocking lock, for the few small values whose owners take them directly
// (the log writer, registered shortcuts, pill preview state, icon cache and the like): the
// same queue, without the clock and the messages.
template <class T>
Guard<T> lock_blocking(Guarded<T>& guarded) {
    if (!guarded.ticket_lock_.try_lock()) {
        const uint32_t ticket = guarded.ticket_lock_.draw();
        guarded.ticket_lock_.wait(ticket);
    }
    return Guard<T>(guarded);
}

// The value when it is free and nobody waits for it; none at once otherwise. Never waits.
template <class T>
std::optional<Guard<T>> try_lock(Guarded<T>& guarded) {
    if (!guarded.ticket_lock_.try_lock()) return std::nullopt;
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
