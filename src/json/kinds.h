// The kinds of value that the typed reader knows, and how each is read and written.
//
// `Kind<T>` says, for one C++ type, what it expects ("a boolean", "u32", "a sequence"...),
// how it is read from JSON text (TextReader) and from a parsed value (Value), and how it is
// written (Writer). Reading is strict: a value of another JSON kind is refused, null only
// where the type is a std::optional, and no kind is converted into another (a whole number
// written 7.0 is a floating point, "7" is a string). Integers out of the type's range are
// refused with "invalid value". Records (json/record.h) are kinds too, so kinds nest.
//
// Known kinds: bool, uint64_t (u64), uint32_t (u32), int64_t (i64), Finite (f64),
// std::string, std::vector<T>, std::map<std::string, T>, std::optional<T>, records.
// Written only (results, never arguments): double (NaN and the infinities as null) and the
// fixed groups std::pair and std::tuple (a JSON array of their positions: a program and its
// minutes is ["Mail",12]).
//
// `member(w, key, value)` writes one member of the object the writer has open: its key, then
// the value by its kind (a text, a whole number or a boolean needs no kind of its own).
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/finite.h"
#include "json/messages.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace kv::json {

template <class T>
struct Kind;

// An integer in the range of `Int`, or the reader's refusal without a position.
template <class Int>
[[nodiscard]] Result<Int> integer_from(const Number& number, std::string_view expected) {
    switch (number.type) {
        case Number::Type::Unsigned:
            if (number.unsigned_value <= static_cast<uint64_t>(std::numeric_limits<Int>::max()))
                return static_cast<Int>(number.unsigned_value);
            break;
        case Number::Type::Signed:
            if constexpr (std::is_signed_v<Int>) {
                if (number.signed_value >= std::numeric_limits<Int>::min())
                    return static_cast<Int>(number.signed_value);
            }
            break;
        case Number::Type::Float:
            return fail(invalid_type(describe_number(number), expected));
    }
    return fail(invalid_value(describe_number(number), expected));
}

// Any JSON number as a finite 64-bit float.
[[nodiscard]] Result<Finite> f64_from(const Number& number);

template <class Int>
struct IntegerKind {
    static std::string_view expected() {
        if constexpr (std::is_same_v<Int, uint64_t>)
            return "u64";
        else if constexpr (std::is_same_v<Int, uint32_t>)
            return "u32";
        else
            return "i64";
    }
    static Status read(TextReader& in, Int& out) {
        Number number = KV_TRY(in.number(expected()));
        auto value = integer_from<Int>(number, expected());
        if (!value) return in.fail(value.error());
        out = *value;
        return ok();
    }
    static Status read(const Value& in, Int& out) {
        Number number;
        if (!number_of(in, number)) return fail(invalid_type(describe(in), expected()));
        out = KV_TRY(integer_from<Int>(number, expected()));
        return ok();
    }
    static void write(Writer& w, Int value) {
        if constexpr (std::is_signed_v<Int>)
            w.integer(static_cast<int64_t>(value));
        else
            w.integer(static_cast<uint64_t>(value));
    }
};

template <>
struct Kind<uint64_t> : IntegerKind<uint64_t> {};
template <>
struct Kind<uint32_t> : IntegerKind<uint32_t> {};
template <>
struct Kind<int64_t> : IntegerKind<int64_t> {};

template <>
struct Kind<bool> {
    static std::string_view expected() { return "a boolean"; }
    static Status read(TextReader& in, bool& out) {
        out = KV_TRY(in.boolean(expected()));
        return ok();
    }
    static Status read(const Value& in, bool& out) {
        if (!in.is_boolean()) return fail(invalid_type(describe(in), expected()));
        out = in.get<bool>();
        return ok();
    }
    static void write(Writer& w, bool value) { w.boolean(value); }
};

template <>
struct Kind<Finite> {
    static std::string_view expected() { return "f64"; }
    static Status read(TextReader& in, Finite& out) {
        Number number = KV_TRY(in.number(expected()));
        auto value = f64_from(number);
        if (!value) return in.fail(value.error());
        out = *value;
        return ok();
    }
    static Status read(const Value& in, Finite& out) {
        Number number;
        if (!number_of(in, number)) return fail(invalid_type(describe(in), expected()));
        out = KV_TRY(f64_from(number));
        return ok();
    }
    static void write(Writer& w, Finite value) { w.number(value); }
};

template <>
struct Kind<std::string> {
    static std::string_view expected() { return "a string"; }
    static Status read(TextReader& in, std::string& out) {
        out = KV_TRY(in.string(expected()));
        return ok();
    }
    static Status read(const Value& in, std::string& out) {
        if (!in.is_string()) return fail(invalid_type(describe(in), expected()));
        out = in.get<std::string>();
        return ok();
    }
    static void write(Writer& w, const std::string& value) { w.string(value); }
};

template <class T>
struct Kind<std::vector<T>> {
    static std::string_view expected() { return "a sequence"; }
    static Status read(TextReader& in, std::vector<T>& out) {
        KV_TRY(in.open_array(expected()));
        std::vector<T> items;
        bool first = true;
        while (KV_TRY(in.next_element(first))) {
            T item{};
            KV_TRY(Kind<T>::read(in, item));
            items.push_back(std::move(item));
        }
        KV_TRY(in.close_array());
        out = std::move(items);
        return ok();
    }
    static Status read(const Value& in, std::vector<T>& out) {
        if (!in.is_array()) return fail(invalid_type(describe(in), expected()));
        std::vector<T> items;
        items.reserve(in.size());
        for (const Value& element : in) {
            T item{};
            KV_TRY(Kind<T>::read(element, item));
            items.push_back(std::move(item));
        }
        out = std::move(items);
        return ok();
    }
    static void write(Writer& w, const std::vector<T>& items) {
        w.begin_array();
        for (const T& item : items) Kind<T>::write(w, item);
        w.end_array();
    }
};

// A map by text key. A key given twice is no error: the later value wins.
template <class T>
struct Kind<std::map<std::string, T>> {
    static std::string_view expected() { return "a map"; }
    static Status read(TextReader& in, std::map<std::string, T>& out) {
        KV_TRY(in.open_object(expected()));
        std::map<std::string, T> items;
        bool first = true;
        while (true) {
            std::optional<std::string> key = KV_TRY(in.next_key(first));
            if (!key) break;
            KV_TRY(in.colon());
            T item{};
            KV_TRY(Kind<T>::read(in, item));
            items.insert_or_assign(std::move(*key), std::move(item));
        }
        KV_TRY(in.close_object());
        out = std::move(items);
        return ok();
    }
    static Status read(const Value& in, std::map<std::string, T>& out) {
        if (!in.is_object()) return fail(invalid_type(describe(in), expected()));
        std::map<std::string, T> items;
        for (auto it = in.begin(); it != in.end(); ++it) {
            T item{};
            KV_TRY(Kind<T>::read(it.value(), item));
            items.emplace(it.key(), std::move(item));
        }
        out = std::move(items);
        return ok();
    }
    static void write(Writer& w, const std::map<std::string, T>& items) {
        w.begin_object();
        for (const auto& [key, item] : items) {
            w.key(key);
            Kind<T>::write(w, item);
        }
        w.end_object();
    }
};

// Null is none; anything else is read as T.
template <class T>
struct Kind<std::optional<T>> {
    static std::string_view expected() { return Kind<T>::expected(); }
    static Status read(TextReader& in, std::optional<T>& out) {
        if (KV_TRY(in.null())) {
            out.reset();
            return ok();
        }
        T item{};
        KV_TRY(Kind<T>::read(in, item));
        out = std::move(item);
        return ok();
    }
    static Status read(const Value& in, std::optional<T>& out) {
        if (in.is_null()) {
            out.reset();
            return ok();
        }
        T item{};
        KV_TRY(Kind<T>::read(in, item));
        out = std::move(item);
        return ok();
    }
    static void write(Writer& w, const std::optional<T>& value) {
        if (value)
            Kind<T>::write(w, *value);
        else
            w.null();
    }
};

template <>
struct Kind<double> {
    static void write(Writer& w, double value) { w.number_or_null(value); }
};

template <class A, class B>
struct Kind<std::pair<A, B>> {
    static void write(Writer& w, const std::pair<A, B>& group) {
        w.begin_array();
        Kind<A>::write(w, group.first);
        Kind<B>::write(w, group.second);
        w.end_array();
    }
};

template <class... T>
struct Kind<std::tuple<T...>> {
    static void write(Writer& w, const std::tuple<T...>& group) {
        w.begin_array();
        std::apply([&w](const T&... position) { (Kind<T>::write(w, position), ...); }, group);
        w.end_array();
    }
};

// Writes `key` and then `value` into the open object.
template <class T>
void member(Writer& w, std::string_view key, const T& value) {
    w.key(key);
    if constexpr (std::is_same_v<T, bool>)
        w.boolean(value);
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
        w.integer(static_cast<int64_t>(value));
    else if constexpr (std::is_integral_v<T>)
        w.integer(static_cast<uint64_t>(value));
    else if constexpr (std::is_convertible_v<const T&, std::string_view>)
        w.string(std::string_view(value));
    else
        Kind<T>::write(w, value);
}

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

}  // namespace kv::json
