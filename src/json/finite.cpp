#include "json/finite.h"

#include "json/number_text.h"

namespace kv::json {

Result<Finite> Finite::of(double value) {
    if (!std::isfinite(value)) return fail("not a finite number: " + shortest_text(value));
    return Finite(Checked{}, value);
}

}  // namespace kv::json
