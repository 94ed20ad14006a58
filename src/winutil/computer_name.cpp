#include "winutil/computer_name.h"

#include <unistd.h>

#include "base/unicode.h"
#include "base/utf8_lossy.h"

namespace kv::winutil {
namespace {

constexpr size_t kMaxChars = 80;

bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::optional<std::string> device_label(std::string_view raw_name) {
    std::string name = base::utf8_lossy(raw_name);
    size_t start = 0;
    while (start < name.size() && is_space(static_cast<unsigned char>(name[start]))) ++start;
    size_t end = name.size();
    while (end > start && is_space(static_cast<unsigned char>(name[end - 1]))) --end;
    name = name.substr(start, end - start);
    if (name.empty()) return std::nullopt;
    return std::string(base::first_chars(name, kMaxChars));
}

std::optional<std::string> computer_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof(buf) - 1) != 0) return std::nullopt;
    return device_label(buf);
}

}  // namespace kv::winutil
