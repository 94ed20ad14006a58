#include "base/result.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace kv {
namespace {

ErrorKind errno_kind(int code) {
    return code == ENOSPC || code == EDQUOT ? ErrorKind::no_space : ErrorKind::none;
}

}  // namespace

void PrintTo(const Error& error, std::ostream* out) {
    *out << '"' << static_cast<const std::string&>(error) << '"';
}

Error system_error(int code) {
    return Error(std::strerror(code), errno_kind(code));
}

Error system_error(const std::error_code& code) {
    const bool posix =
        code.category() == std::generic_category() || code.category() == std::system_category();
    return Error(code.message(), posix ? errno_kind(code.value()) : ErrorKind::none);
}

}  // namespace kv
