#include "base/clock.h"

#include <chrono>

namespace kv::base {

int64_t ms_from_unix_ns(int64_t ns_since_epoch) {
    if (ns_since_epoch < 0) return 0;
    return ns_since_epoch / 1'000'000;
}

int64_t now_ms() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return ms_from_unix_ns(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

void push_hex(std::span<const uint8_t> bytes, std::string& out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
}

void push_hex(std::string_view bytes, std::string& out) {
    push_hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), out);
}

}  // namespace kv::base
