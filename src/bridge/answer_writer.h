// How a command body's value becomes the answer of its call: written once, by the value's own
// writer, into one text buffer, and that text goes to the host unchanged (the page's settle
// script, the headless journal). Nothing is parsed into a tree and written again on the way.
//
// What a body may return, and what the call gets:
//   void, `Status` success, `std::nullopt` of an optional  -> null
//   `Status` / `Result<T>` failure                          -> the error sentence, unchanged
//   `NoAnswer` (commands/no_answer.h)                      -> no answer at all, on purpose
//   any value of a JSON kind (json/kinds.h, json/record.h)  -> its compact JSON text
//   `shell::JsonText`                                       -> that text as it stands
//   `shell::Payload` / `json::Value`                        -> their compact dump
//
// Writing a result record (the shapes the front end reads):
// - A record with a field table (`json_record()`, json/record.h) writes every field in table
//   order; give it one when the record is also read back.
// - A record that is only written has a free function beside it, in its own namespace:
//
//       void write_json(json::Writer& w, const DayStats& stats) {
//           w.begin_object();
//           json::member(w, "memories", stats.memories);         // key, then the value
//           json::member(w, "openTasks", stats.open_tasks);      // a list of records
//           json::member(w, "timeByApp", stats.time_by_app);     // pairs: [["Mail",12],...]
//           w.end_object();
//       }
//
//   Every key is always written, in the order of the result's table; an absent value is a
//   `std::optional` (null), a list a `std::vector` ([] when empty), a fixed group (a program
//   and its minutes) a `std::pair` or `std::tuple` (a JSON array), a computed float a
//   `double` (null when it is not finite).
// - A result that begins with the keys of another record writes that record's members into
//   its own open object first, with `json::write_leading(w, record)`, then its own keys.
//
// Any thread; the writing holds no lock (the body copied what it needed before it returned).
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
#include "shell/host/host.h"

namespace kv::bridge {

// The text of a null answer.
[[nodiscard]] shell::JsonText null_text();

// The compact JSON text of a body's value.
template <class T>
[[nodiscard]] shell::JsonText answer_text(T&& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, shell::JsonText>) {
        return std::forward<T>(value);
    } else if constexpr (std::is_same_v<V, shell::Payload> || std::is_same_v<V, json::Value>) {
        return {value.dump(-1, ' ', false, V::error_handler_t::replace)};
    } else {
        shell::JsonText out;
        out.text.reserve(128);
        json::Writer w(out.text);
        json::Kind<V>::write(w, value);
        return out;
    }
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// The answer of a body's outcome (see the table at the top).
template <class R>
[[nodiscard]] Result<shell::JsonText> answer_from(R&& outcome) {
    using T = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<T, Status>) {
        if (!outcome) return fail(outcome.error());
        return null_text();
    } else if constexpr (IsResult<T>::value) {
        if (!outcome) return fail(outcome.error());
        return answer_text(std::move(*outcome));
    } else {
        return answer_text(std::forward<R>(outcome));
    }
}

}  // namespace kv::bridge
