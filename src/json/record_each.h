// The lenient reading of a typed record (json/record.h), for a stored document of which every
// field that reads must be kept: each field is read on its own from a parsed value, and one
// that does not read keeps the value it had and is told as a `FieldFault`. The strict reading
// stays the rule everywhere else; this one serves a caller that has already seen the strict
// reading refuse the document. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace kv::json {

// A field that a lenient reading could not take: its key (empty: the value as a whole) and the
// reading's text for it, without a position.
struct FieldFault {
    std::string key;
    std::string error;

    bool operator==(const FieldFault&) const = default;
};

// Reads an object or an array field by field into `out`, which holds the values to fall back
// on: a field that reads takes its value, one that does not keeps its value in `out` and is
// appended to `faults` (objects in their sorted key order, arrays by position). Unknown keys
// are passed over; elements past the last field, or a value that is neither object nor array,
// are one fault under the empty key.
template <JsonRecord R>
void read_each(const Value& in, R& out, std::vector<FieldFault>& faults) {
    const Record<R>& record = R::json_record();
    if (!in.is_object() && !in.is_array()) {
        faults.push_back({"", invalid_type(describe(in), record.expected())});
        return;
    }
    const auto fields = record.fields();
    // A field that fails may leave a half-read value behind: it stays in the scratch record.
    R scratch{};
    auto read_one = [&](size_t index, const Value& value) {
        const Field<R>& f = fields[index];
        if (Status read = f.read_value(value, scratch); !read) {
            faults.push_back({std::string(f.key), read.error()});
            return;
        }
        f.take(out, scratch);
    };
    if (in.is_object()) {
        for (auto it = in.begin(); it != in.end(); ++it)
            if (std::optional<size_t> index = record.find(it.key())) read_one(*index, it.value());
        return;
    }
    for (size_t i = 0; i < in.size() && i < fields.size(); ++i) read_one(i, in[i]);
    if (in.size() > fields.size())
        faults.push_back({"", invalid_length(in.size(), "fewer elements in array")});
}

}  // namespace kv::json
