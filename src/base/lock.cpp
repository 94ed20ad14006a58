#include "base/lock.h"

#include <fmt/format.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <ctime>
#include <thread>

#include "base/log.h"
#include "base/thread_label.h"

namespace kv::base::detail {
namespace {

using namespace std::chrono;

constexpr nanoseconds kRetryStep = 5ms;
constexpr nanoseconds kWarnAfter = 1s;

const WaitClock kRealClock{
    +[] { return steady_clock::now(); },
    +[](nanoseconds d) { std::this_thread::sleep_for(d); },
};

std::atomic<const WaitClock*> g_clock{&kRealClock};

nanoseconds since(steady_clock::time_point start, const WaitClock& clock) {
    auto now = clock.now();
    return now < start ? nanoseconds(0) : duration_cast<nanoseconds>(now - start);
}

}  // namespace

const WaitClock& real_wait_clock() {
    return kRealClock;
}

void set_wait_clock_for_tests(const WaitClock* clock) {
    g_clock.store(clock ? clock : &kRealClock);
}

std::string program_type_name(std::string_view compiler_name) {
    // Our types live in kv::<module>; the program names them from its root module.
    std::string out;
    out.reserve(compiler_name.size() + 32);
    for (size_t i = 0; i < compiler_name.size();) {
        bool word_start =
            i == 0 || !(std::isalnum(static_cast<unsigned char>(compiler_name[i - 1])) ||
                        compiler_name[i - 1] == '_' || compiler_name[i - 1] == ':');
        if (word_start && compiler_name.substr(i, 4) == "kv::") {
            out += "kovalune_desktop_lib::";
            i += 4;
            // The foundation, the shared state, the command mechanism and the application
            // were one module once; reports keep naming their types from it.
            for (std::string_view folded : {"base::", "state::", "bridge::", "app::"}) {
                if (compiler_name.substr(i, folded.size()) == folded) {
                    out += "lib::";
                    i += folded.size();
                    break;
                }
            }
        } else {
            out += compiler_name[i++];
        }
    }
    return out;
}

namespace {

// FUTEX_WAIT on the word while it still reads `seen`, for at most `timeout` (none: no limit).
void futex_wait(const std::atomic<uint32_t>& word, uint32_t seen, const timespec* timeout) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    (void)syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen,
                  timeout, nullptr, 0);
}

}  // namespace

void TicketLock::wait_for(uint32_t ticket, nanoseconds at_most) noexcept {
    const uint32_t seen = serving_.load(std::memory_order_acquire);
    if (seen == ticket) return;
    const auto whole = duration_cast<seconds>(at_most);
    const timespec timeout{static_cast<time_t>(whole.count()),
                           static_cast<long>((at_most - whole).count())};
    futex_wait(serving_, seen, &timeout);
}

void TicketLock::wait(uint32_t ticket) noexcept {
    for (;;) {
        const uint32_t seen = serving_.load(std::memory_order_acquire);
        if (seen == ticket) return;
        futex_wait(serving_, seen, nullptr);
    }
}

void TicketLock::wake_waiters() noexcept {
    // Every waiter sleeps on the same word; the one whose ticket is served takes the value and
    // the others sleep again. The queue is short (one per thread), so a precise wake-up would
    // save little.
    (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(&serving_), FUTEX_WAKE_PRIVATE, INT_MAX,
                  nullptr, nullptr, 0);
}

void wait_and_take(TicketLock& ticket_lock, const std::atomic<bool>& failed_holder,
                   std::string (*type_name)()) {
    const WaitClock& clock = *g_clock.load();
    const auto start = clock.now();
    const uint32_t ticket = ticket_lock.draw();
    if (ticket_lock.served(ticket)) return;

    const bool real_clock = &clock == &kRealClock;
    bool warned = false;
    for (;;) {
        const nanoseconds waited = since(start, clock);
        if (!warned && waited > kWarnAfter) {
            if (base::log::enabled(base::log::Level::Warn, base::log::kRootTarget)) {
                KV_WARN(base::log::kRootTarget,
                        "lock: {} is waiting for {} (held elsewhere for over 1s)", thread_label(),
                        type_name());
            }
            warned = true;
        }
        if (real_clock) {
            // Sleep until the turn comes; before the warning, wake once it is due.
            if (warned) {
                ticket_lock.wait(ticket);
            } else {
                ticket_lock.wait_for(ticket, kWarnAfter - waited + kRetryStep);
            }
        } else {
            clock.sleep(kRetryStep);
        }
        if (ticket_lock.served(ticket)) break;
    }

    if (warned && !failed_holder.load() &&
        base::log::enabled(base::log::Level::Warn, base::log::kRootTarget)) {
        auto waited = since(start, clock);
        auto whole = duration_cast<seconds>(waited);
        float secs = static_cast<float>(whole.count()) +
                     static_cast<float>((waited - whole).count()) / 1'000'000'000.0f;
        KV_WARN(base::log::kRootTarget, "lock: {} waited {:.1f}s for {}", thread_label(), secs,
                type_name());
    }
}

std::atomic<const void*> g_watched_value{nullptr};

namespace {
std::atomic<int64_t> g_longest_hold_ns{0};
}  // namespace

int64_t hold_clock_ns() {
    return std::max<int64_t>(
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(), 1);
}

void record_hold(int64_t taken_ns) {
    const int64_t held = hold_clock_ns() - taken_ns;
    int64_t longest = g_longest_hold_ns.load();
    while (held > longest && !g_longest_hold_ns.compare_exchange_weak(longest, held)) {
    }
}

}  // namespace kv::base::detail

namespace kv::base {

void HoldWatch::start(const void* watched) {
    detail::g_longest_hold_ns.store(0);
    detail::g_watched_value.store(watched);
}

HoldWatch::~HoldWatch() {
    detail::g_watched_value.store(nullptr);
}

std::chrono::nanoseconds HoldWatch::longest() const {
    return std::chrono::nanoseconds(detail::g_longest_hold_ns.load());
}

void HoldWatch::restart() {
    detail::g_longest_hold_ns.store(0);
}

}  // namespace kv::base
