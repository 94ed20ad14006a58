#include "platform/login_name.h"

#include <cstdlib>
#include <string_view>

#include "base/unicode.h"
#include "base/utf8_lossy.h"

namespace kv::platform {
namespace {

std::optional<std::string> environment_name(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
    const std::string_view trimmed = base::trim(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

std::optional<std::string> login_name() {
    // USERNAME is what the program has always read; on Linux the login name is USER.
    if (auto name = environment_name("USERNAME")) return name;
    return environment_name("USER");
}

}  // namespace kv::platform
