#include "winutil/computer_name.h"

#include <unistd.h>

#include "lib/utf8_lossy.h"

namespace kv::winutil {
namespace {

constexpr size_t kMaxChars = 80;

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::optional<std::string> device_label(std::string_view raw_name) {
    std::string name = lib::utf8_lossy(raw_name);
    size_t start = 0;
    while (start < name.size() && is_space(static_cast<unsigned char>(name[start]))) ++start;
    size_t end = name.size();
    while (end > start && is_space(static_cast<unsigned char>(name[end - 1]))) --end;
    name = name.substr(start, end - start);
    // Keep the first 80 characters: cut before the 81st lead byte.
    size_t chars = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
        if (++chars > kMaxChars) {
            name.resize(i);
            break;
        }
    }
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> computer_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof(buf) - 1) != 0) return std::nullopt;
    return device_label(buf);
}

}  // namespace kv::winutil
