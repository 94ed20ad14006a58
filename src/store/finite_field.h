// The JSON field of a record member that is a plain double (a stored REAL, which may be NaN or
// infinite): written as a number when finite and as null otherwise, since JSON has no text for
// the others; read as a finite number only, so what was written as null is refused like any
// other null. For json::Record tables; safe from any thread.
#pragma once

#include <string_view>

#include "json/record.h"

namespace kv::store {

template <auto Member>
json::Field<typename json::MemberOf<Member>::Record> finite_or_null_field(std::string_view key) {
    using R = typename json::MemberOf<Member>::Record;
    return json::Field<R>{
        key,
        +[](json::TextReader& in, R& record) -> Status {
            json::Finite value;
            KV_TRY(json::Kind<json::Finite>::read(in, value));
            record.*Member = value.value();
            return ok();
        },
        +[](const json::Value& in, R& record) -> Status {
            json::Finite value;
            KV_TRY(json::Kind<json::Finite>::read(in, value));
            record.*Member = value.value();
            return ok();
        },
        +[](json::Writer& w, const R& record) {
            if (auto finite = json::Finite::of(record.*Member))
                w.number(*finite);
            else
                w.null();
        },
        +[](R& into, R& from) { into.*Member = from.*Member; },
        false,
    };
}

}  // namespace kv::store
