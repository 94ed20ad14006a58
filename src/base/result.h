// Errors are values. Every fallible operation returns `kv::Result<T>`: the value, or an
// error: the sentence that the caller passes on or shows, with the kind of failure it was
// where the code that made it knew one. No exception crosses a module boundary.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <system_error>
#include <utility>

namespace kv {

// What a caller may decide from an error without reading its words. The code that meets the
// failure says what it was; the decisions (retry, back off, restart, stop) read only this.
// Wrapping an error in a new sentence gives a new error of no kind unless the wrapper passes
// the kind on.
enum class ErrorKind : uint8_t {
    none,       // nothing to decide on: the sentence says it all
    transient,  // the peer could not be reached, was busy or overloaded, or broke off: a later try
                // may succeed
    timed_out,  // no answer within the time allowed: a later try may succeed
    backend,    // the local model server failed to compute or decode: a fresh server may succeed
    refused,    // the peer refused the credentials
    stopped,    // the work was stopped on request
    not_started,  // a helper program could not be started at all
    unreachable,  // no answer came: the peer's address could not be reached, or the way to it
                  // failed
    corrupt,  // the database file is damaged: a page SQLite finds malformed, or whose HMAC fails
    not_a_database,  // the file's first page does not read as a database (another key, or damage
                     // there)
    cannot_open,     // the file could not be opened, read or written: missing, no permission,
                     // read-only, an I/O error
    no_space,  // a write was refused for lack of space: a full disk, a quota, a database at its
               // size limit
};

// The error of a `Result`: its sentence (it is a string, read and compared as one) and its kind.
class Error : public std::string {
  public:
    Error() = default;
    Error(std::string text,
          ErrorKind kind = ErrorKind::none)  // NOLINT(google-explicit-constructor)
        : std::string(std::move(text)), kind_(kind) {}
    Error(const char* text) : std::string(text) {}  // NOLINT(google-explicit-constructor)
    [[nodiscard]] ErrorKind kind() const { return kind_; }

  private:
    ErrorKind kind_ = ErrorKind::none;
};

// Prints the sentence in quotes (how a test framework shows an error it compares; without it
// the error would print as a list of characters).
void PrintTo(const Error& error, std::ostream* out);

template <class T>
using Result = std::expected<T, Error>;

// A result with no value: `Status` is success or an error.
using Status = Result<void>;

inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected<Error>(Error(std::move(message), kind));
}

inline Status ok() {
    return {};
}

// The system's sentence for the error number `code` (what strerror says) with its kind: no_space
// for ENOSPC and EDQUOT, none for the others.
[[nodiscard]] Error system_error(int code);
// The same for an error code of the standard library's file functions (its message).
[[nodiscard]] Error system_error(const std::error_code& code);

}  // namespace kv

// Unwraps a Result or returns its error (sentence and kind) to the caller. Works for
// Result<void> too. (A GNU statement expression, which g++ and clang both accept.)
#define KV_TRY(expr)                                                               \
    __extension__({                                                                \
        auto&& kv_try_result_ = (expr);                                            \
        if (!kv_try_result_) return ::kv::fail(std::move(kv_try_result_).error()); \
        std::move(kv_try_result_).value();                                         \
    })
