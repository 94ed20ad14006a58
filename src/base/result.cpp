#include "base/result.h"

#include <ostream>

namespace kv {

void PrintTo(const Error& error, std::ostream* out) {
    *out << '"' << static_cast<const std::string&>(error) << '"';
}

}  // namespace kv
