// Typed records: a C++ struct read from and written to JSON by a table of its fields.
//
// A record names itself ("PillSpot": its refusals say "expected struct PillSpot") and lists
// its fields in declaration order, each with its JSON key and the member it fills:
//
//     const json::Record<PillSpot>& PillSpot::json_record() {
//         static const std::array fields{KV_JSON_FIELD(PillSpot, display), ...};
//         static const json::Record<PillSpot> record("PillSpot", fields, &PillSpot::defaults);
//         return record;
//     }
//
// Reading takes the object form (members by key) or the array form (members by position, in
// declaration order), from JSON text or from a parsed value, under one set of rules:
// - Keys match byte for byte, after escapes are decoded. Unknown keys are passed over with
//   their values, whatever their depth (in text they must still be well-formed JSON).
// - In text, a known key given twice is refused with "duplicate field `{}`" before its value
//   is read. A parsed object holds each key once, and is visited in its sorted key order.
// - Missing keys: a record with defaults fills every field the document did not give from one
//   call of its defaults, at the end of the object; the array form starts from the defaults
//   and a short array keeps the rest. A record without defaults refuses a missing key with
//   "missing field `{}`" (a std::optional member stays none) and a short array with
//   "invalid length {}, expected struct {} with {} elements".
// - A surplus element: "trailing characters" in text; "invalid length {}, expected fewer
//   elements in array" for a parsed value.
// - The first refusal ends the reading; nothing of the record is kept.
// Writing gives an object with every field, in declaration order.
//
// Records that are only ever written (command results) need no table: a free function
//
//     void write_json(json::Writer& w, const Activity& activity);
//
// beside the type, in its namespace, makes it a kind like any other (it nests in lists,
// optionals and other records). A record whose keys lead another object (a result that
// begins with the keys of a record owned elsewhere) also has
//
//     void write_members(json::Writer& w, const EngineStatus& status);
//
// which writes its members into the object the writer has open, and its `write_json` is
// `json::write_object`. `json::write_leading` writes the members of either kind of record.
//
// Records hold no state of their own; the tables are built once and are safe from any thread.
#pragma once

#include <fmt/format.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/kinds.h"

namespace kv::json {

template <class R>
struct Field {
    std::string_view key;
    Status (*read_text)(TextReader&, R&);
    Status (*read_value)(const Value&, R&);
    void (*write)(Writer&, const R&);
    void (*take)(R& into, R& from);  // moves this field's value across
    bool optional;                   // may be missing: a std::optional member, or field_or_initial
};

template <auto Member>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
    using Record = R;
    using Type = T;
};

// The field `Member` under `key`; its kind follows from the member's type.
template <auto Member>
constexpr Field<typename MemberOf<Member>::Record> field(std::string_view key) {
    using R = typename MemberOf<Member>::Record;
    using T = typename MemberOf<Member>::Type;
    return Field<R>{
        key,
        +[](TextReader& in, R& record) { return Kind<T>::read(in, record.*Member); },
        +[](const Value& in, R& record) { return Kind<T>::read(in, record.*Member); },
        +[](Writer& w, const R& record) { Kind<T>::write(w, record.*Member); },
        +[](R& into, R& from) { into.*Member = std::move(from.*Member); },
        is_optional_v<T>,
    };
}

// A field that an object may leave out, in a record without defaults: the member then keeps
// its initial value while the record's other fields stay required.
template <auto Member>
constexpr Field<typename MemberOf<Member>::Record> field_or_initial(std::string_view key) {
    auto f = field<Member>(key);
    f.optional = true;
    return f;
}

// A field whose JSON key is the member's own name.
#define KV_JSON_FIELD(Record, member) ::kv::json::field<&Record::member>(#member)

template <class R>
class Record {
  public:
    template <size_t N>
    Record(std::string_view name, const std::array<Field<R>, N>& fields, R (*defaults)() = nullptr)
        : fields_(fields),
          defaults_(defaults),
          expected_(fmt::format("struct {}", name)),
          expected_length_(fmt::format("struct {} with {} element{}", name, N, N == 1 ? "" : "s")) {
    }

    [[nodiscard]] std::span<const Field<R>> fields() const { return fields_; }
    // "struct {name}"
    [[nodiscard]] std::string_view expected() const { return expected_; }

    // The position (from 0) of the field with this key, compared byte for byte.
    [[nodiscard]] std::optional<size_t> find(std::string_view key) const {
        for (size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].key.size() == key.size() && fields_[i].key == key) return i;
        return std::nullopt;
    }

    [[nodiscard]] Status read(TextReader& in, R& out) const {
        char open = KV_TRY(in.open_container(expected()));
        return open == '{' ? read_members(in, out) : read_positions(in, out);
    }

    [[nodiscard]] Status read(const Value& in, R& out) const {
        if (in.is_object()) return read_members(in, out);
        if (in.is_array()) return read_positions(in, out);
        return fail(invalid_type(describe(in), expected()));
    }

    void write(Writer& w, const R& record) const {
        w.begin_object();
        write_members(w, record);
        w.end_object();
    }

    // The fields into the object the writer has open, without braces of their own.
    void write_members(Writer& w, const R& record) const {
        for (const Field<R>& f : fields_) {
            w.key(f.key);
            f.write(w, record);
        }
    }

  private:
    [[nodiscard]] R start() const { return defaults_ ? defaults_() : R{}; }

    // The fields that the object did not give, at its end.
    [[nodiscard]] Status fill_missing(R& record, const std::vector<bool>& seen) const {
        bool any_missing = false;
        for (size_t i = 0; i < fields_.size(); ++i) {
            if (seen[i]) continue;
            if (!defaults_ && !fields_[i].optional) return fail(missing_field(fields_[i].key));
            any_missing = true;
        }
        if (!any_missing || !defaults_) return ok();
        R defaults = defaults_();
        for (size_t i = 0; i < fields_.size(); ++i)
            if (!seen[i]) fields_[i].take(record, defaults);
        return ok();
    }

    [[nodiscard]] Status read_members(TextReader& in, R& out) const {
        R record{};
        std::vector<bool> seen(fields_.size());
        bool first = true;
        while (true) {
            std::optional<std::string> key = KV_TRY(in.next_key(first));
            if (!key) break;
            std::optional<size_t> index = find(*key);
            if (!index) {
                KV_TRY(in.colon());
                KV_TRY(in.skip_value());
                continue;
            }
            if (seen[*index]) return in.fail(duplicate_field(fields_[*index].key));
            seen[*index] = true;
            KV_TRY(in.colon());
            KV_TRY(fields_[*index].read_text(in, record));
        }
        KV_TRY(in.close_object());
        if (auto filled = fill_missing(record, seen); !filled) return in.fail(filled.error());
        out = std::move(record);
        return ok();
    }

    [[nodiscard]] Status read_positions(TextReader& in, R& out) const {
        R record = start();
        bool first = true;
        size_t given = 0;
        for (; given < fields_.size(); ++given) {
            if (!KV_TRY(in.next_element(first))) break;
            KV_TRY(fields_[given].read_text(in, record));
        }
        if (given < fields_.size() && !defaults_)
            return in.fail(invalid_length(given, expected_length_));
        KV_TRY(in.close_array());
        out = std::move(record);
        return ok();
    }

    [[nodiscard]] Status read_members(const Value& in, R& out) const {
        R record{};
        std::vector<bool> seen(fields_.size());
        for (auto it = in.begin(); it != in.end(); ++it) {
            std::optional<size_t> index = find(it.key());
            if (!index) continue;
            seen[*index] = true;
            KV_TRY(fields_[*index].read_value(it.value(), record));
        }
        KV_TRY(fill_missing(record, seen));
        out = std::move(record);
        return ok();
    }

    [[nodiscard]] Status read_positions(const Value& in, R& out) const {
        R record = start();
        const size_t length = in.size();
        for (size_t i = 0; i < length && i < fields_.size(); ++i)
            KV_TRY(fields_[i].read_value(in[i], record));
        if (length < fields_.size() && !defaults_)
            return fail(invalid_length(length, expected_length_));
        if (length > fields_.size()) return fail(invalid_length(length, "fewer elements in array"));
        out = std::move(record);
        return ok();
    }

    std::span<const Field<R>> fields_;
    R (*defaults_)();
    std::string expected_;
    std::string expected_length_;
};

template <class R>
concept JsonRecord = requires {
    { R::json_record() } -> std::same_as<const Record<R>&>;
};

template <JsonRecord R>
struct Kind<R> {
    static std::string_view expected() { return R::json_record().expected(); }
    static Status read(TextReader& in, R& out) { return R::json_record().read(in, out); }
    static Status read(const Value& in, R& out) { return R::json_record().read(in, out); }
    static void write(Writer& w, const R& record) { R::json_record().write(w, record); }
};

// A record that writes itself (see the top of this file).
template <class T>
concept WritesItself = requires(Writer& w, const T& value) {
    write_json(w, value);
};

template <class T>
requires(WritesItself<T> && !JsonRecord<T>) struct Kind<T> {
    static void write(Writer& w, const T& value) { write_json(w, value); }
};

// The members of a record into the object the writer has open: a table's fields, or the
// record's own `write_members`.
template <class T>
void write_leading(Writer& w, const T& value) {
    if constexpr (JsonRecord<T>)
        T::json_record().write_members(w, value);
    else
        write_members(w, value);
}

// The record's members as an object of their own.
template <class T>
void write_object(Writer& w, const T& value) {
    w.begin_object();
    write_leading(w, value);
    w.end_object();
}

// One whole document of a kind: the value, then nothing but white space.
template <class T>
[[nodiscard]] Result<T> from_text(std::string_view text) {
    TextReader in(text);
    T out{};
    KV_TRY(Kind<T>::read(in, out));
    KV_TRY(in.finish());
    return out;
}

template <class T>
[[nodiscard]] Result<T> from_value(const Value& value) {
    T out{};
    KV_TRY(Kind<T>::read(value, out));
    return out;
}

// The JSON text of a value: compact with indent 0, else indented by `indent` spaces a level.
template <class T>
[[nodiscard]] std::string to_text(const T& value, int indent = 0) {
    std::string out;
    out.reserve(128);
    Writer w(out, indent);
    Kind<T>::write(w, value);
    return out;
}

}  // namespace kv::json
