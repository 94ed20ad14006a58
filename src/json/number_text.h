// Floating-point numbers as text: the shortest decimal digits that read back to the same
// 64-bit value, laid out the way the stored settings have always carried them. A whole number
// keeps one zero after the point (3.0, 0.0, -0.0); numbers of 17 or more integer digits, or
// below 0.0001, take an exponent (1e16, 1.5e-7). Stateless; safe from any thread.
#pragma once

#include <string>

namespace kv::json {

// Appends `value`. NaN and the infinities come out as "NaN", "inf" and "-inf": fit for an
// error sentence, never valid JSON (the writer takes only `Finite` numbers).
void append_shortest(std::string& out, double value);

[[nodiscard]] std::string shortest_text(double value);

}  // namespace kv::json
