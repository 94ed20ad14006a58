// A 64-bit float that is never NaN or infinite.
//
// JSON has no text for NaN or infinity: a writer can only put null (or nothing sound) in their
// place, and the reader then refuses the whole document. Fields that are stored as JSON numbers
// (a pill position, a learned weight) therefore hold a `Finite`, and a computed value enters
// one only through `Finite::of`, which refuses what could not be written back. Constants are
// checked when the program is compiled. A plain value: safe to copy between threads.
#pragma once

#include <cmath>
#include <compare>
#include <limits>

#include "base/result.h"

namespace kv::json {

class Finite {
  public:
    constexpr Finite() = default;
    // For constants only: `Finite x = 2.5;`. A NaN or infinite constant does not compile.
    consteval Finite(double constant) : value_(constant) {  // NOLINT(google-explicit-constructor)
        if (!(constant >= -std::numeric_limits<double>::max() &&
              constant <= std::numeric_limits<double>::max()))
            throw "a Finite constant must be a finite number";
    }

    // The value, or the sentence "not a finite number: {}" for NaN and the infinities.
    [[nodiscard]] static Result<Finite> of(double value);

    [[nodiscard]] constexpr double value() const { return value_; }
    constexpr operator double() const { return value_; }  // NOLINT(google-explicit-constructor)

    friend constexpr bool operator==(Finite, Finite) = default;
    friend constexpr auto operator<=>(Finite, Finite) = default;

  private:
    struct Checked {};
    constexpr Finite(Checked, double value) : value_(value) {}
    double value_ = 0.0;
};

}  // namespace kv::json
