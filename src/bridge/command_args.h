// Reading one argument of a command call, and turning a body's outcome into the call's answer.
//
// An argument is read by its key from the call's payload (a JSON object of camelCase members),
// with the strict reader of json/ for the body parameter's type. The rules:
// - Keys match byte for byte; members that no argument names are ignored, so a snake_case
//   key is simply absent.
// - Absent (or a payload that is not an object): an optional type gives none, every other type
//   fails with "command {command} missing required key {key}".
// - Null: an optional type gives none, a `json::Value` parameter takes the null itself, every
//   other type fails with the reader's "invalid type: null, expected …".
// - A raw byte payload (a JSON binary value) fails every key with "command {command} expected a
//   value for key {key} but the IPC call used a bytes payload".
// - Otherwise the reader decides: "invalid type: floating point `5.0`, expected i64",
//   "invalid value: integer `-1`, expected u32", "missing field `answer`"...
// Every failure reaches the front end as "invalid args `{key}` for command `{command}`: {why}".
//
// Parameter types: the kinds of json/kinds.h (text, booleans, u32, i64, lists, optionals,
// records), `double` for any JSON number (read as a finite f64), `json::Value` for any JSON
// value passed on unchanged.
//
// How a body's value becomes the answer: bridge/answer_writer.h.
//
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.h"
#include "json/record.h"

namespace kv::bridge {

[[nodiscard]] std::string invalid_args(std::string_view key, std::string_view command,
                                       std::string_view reason);
[[nodiscard]] std::string missing_key(std::string_view command, std::string_view key);
[[nodiscard]] std::string bytes_payload(std::string_view command, std::string_view key);

// The payload's member under `key`; null when the payload is not an object or has none.
[[nodiscard]] const json::Value* find_member(const json::Value& payload, std::string_view key);

namespace detail {

template <class T>
struct ReadAs {
    using type = T;
};
template <>
struct ReadAs<double> {
    using type = json::Finite;
};
template <>
struct ReadAs<std::optional<double>> {
    using type = std::optional<json::Finite>;
};

template <class T>
T stored(typename ReadAs<T>::type&& value) {
    if constexpr (std::is_same_v<T, std::optional<double>>) {
        if (!value) return std::nullopt;
        return value->value();
    } else {
        return T(std::move(value));
    }
}

// Why the present, non-null-or-null member could not be read as T.
template <class T>
[[nodiscard]] Result<T> read_member(const json::Value& member) {
    if constexpr (std::is_same_v<T, json::Value>) {
        return member;
    } else {
        using Read = typename ReadAs<T>::type;
        Read value{};
        KV_TRY(json::Kind<Read>::read(member, value));
        return stored<T>(std::move(value));
    }
}

}  // namespace detail

template <class T>
[[nodiscard]] Result<T> read_argument(const json::Value& payload, std::string_view command,
                                      std::string_view key) {
    if (payload.is_binary()) return fail(invalid_args(key, command, bytes_payload(command, key)));
    const json::Value* member = find_member(payload, key);
    if (!member) {
        if constexpr (json::is_optional_v<T>)
            return T{};
        else
            return fail(invalid_args(key, command, missing_key(command, key)));
    }
    auto value = detail::read_member<T>(*member);
    if (!value) return fail(invalid_args(key, command, value.error()));
    return value;
}

}  // namespace kv::bridge
