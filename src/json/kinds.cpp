#include "json/kinds.h"

namespace kv::json {

Result<Finite> f64_from(const Number& number) {
    switch (number.type) {
        case Number::Type::Unsigned:
            return Finite::of(static_cast<double>(number.unsigned_value));
        case Number::Type::Signed:
            return Finite::of(static_cast<double>(number.signed_value));
        case Number::Type::Float:
            break;
    }
    // JSON text cannot spell a non-finite number, but a value built in code can hold one.
    auto value = Finite::of(number.float_value);
    if (!value) return fail(invalid_value(describe_number(number), "f64"));
    return value;
}

}  // namespace kv::json
