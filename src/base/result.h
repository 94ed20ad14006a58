// Errors are values. Every fallible operation returns `kv::Result<T>`: the value, or an
// error sentence that the caller passes on or shows. No exception crosses a module boundary.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kv {

template <class T>
using Result = std::expected<T, std::string>;

// A result with no value: `Status` is success or an error sentence.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

inline Status ok() { return {}; }

}  // namespace kv

// Unwraps a Result or returns its error to the caller. Works for Result<void> too.
// (A GNU statement expression, which g++ and clang both accept.)
#define KV_TRY(expr)                                                  \
    __extension__({                                                   \
        auto&& kv_try_result_ = (expr);                               \
        if (!kv_try_result_) return ::kv::fail(std::move(kv_try_result_).error()); \
        std::move(kv_try_result_).value();                            \
    })
