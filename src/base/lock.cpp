#include "base/lock.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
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

const WaitClock& real_wait_clock() { return kRealClock; }

void set_wait_clock_for_tests(const WaitClock* clock) {
    g_clock.store(clock ? clock : &kRealClock);
}

std::string program_type_name(std::string_view compiler_name) {
    // Our types live in kv::<module>; the program names them from its root module.
    std::string out;
    out.reserve(compiler_name.size() + 32);
    for (size_t i = 0; i < compiler_name.size();) {
        bool word_start = i == 0 || !(std::isalnum(static_cast<unsigned char>(compiler_name[i - 1])) ||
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

void wait_and_take(std::mutex& mutex, const std::atomic<bool>& failed_holder,
                   std::string (*type_name)()) {
    const WaitClock& clock = *g_clock.load();
    const auto start = clock.now();
    if (mutex.try_lock()) return;

    bool warned = false;
    for (;;) {
        if (!warned && since(start, clock) > kWarnAfter) {
            if (base::log::enabled(base::log::Level::Warn, base::log::kRootTarget)) {
                KV_WARN(base::log::kRootTarget, "lock: {} is waiting for {} (held elsewhere for over 1s)",
                        thread_label(), type_name());
            }
            warned = true;
        }
        clock.sleep(kRetryStep);
        if (mutex.try_lock()) break;
    }

    if (warned && !failed_holder.load() && base::log::enabled(base::log::Level::Warn, base::log::kRootTarget)) {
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
    return std::max<int64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(), 1);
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

HoldWatch::~HoldWatch() { detail::g_watched_value.store(nullptr); }

std::chrono::nanoseconds HoldWatch::longest() const {
    return std::chrono::nanoseconds(detail::g_longest_hold_ns.load());
}

void HoldWatch::restart() { detail::g_longest_hold_ns.store(0); }

}  // namespace kv::base
