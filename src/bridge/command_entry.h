// The common form of a command entry, and one row of the command table.
//
// A row is written once per command and says everything about it:
//
//     command<"dismiss_pill", Sync, &commands::dismiss_pill, "app", "state", "kind", "meetingId",
//     "until">()
//
// the name, the kind (run at once on the delivering thread, as a task on the async run time,
// or in a lane of its own), the body, and one key per body parameter, in the body's order. The
// parameter's type says how it is obtained: `App&` is the application handle (key "app"),
// `AppState&` the shared state (key "state"), any other type is read from the payload by its key
// (bridge/command_args.h). A name whose body is not built yet has a row of its own,
//
//     not_built<"ask", Async>()
//
// which answers every call with "Command ask is not available yet".
//
// Running an entry: the parameters are taken in order and the first that fails answers the
// call (later ones are not read, the body does not run); then the body runs to its end and its
// outcome becomes the answer. A body returning `NoAnswer` leaves the call unanswered on purpose;
// one returning `Result<NoAnswer>` answers only its error.
//
// Entries keep no state and may run on any thread, several at once.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/answer_writer.h"
#include "bridge/command_args.h"
#include "bridge/responder.h"
#include "commands/no_answer.h"
#include "state/fwd.h"

namespace kv::bridge {

// Sync runs on the delivering thread, Async as a task of the async run time, Lane in the run
// time's lane of the command's own name (bridge/async_runtime.h): one call of the command at a
// time, the next waiting its turn, never on the workers. A body that can run for long (a
// restore, an import, a backup, a call that waits on another machine) must not hold one of the
// run time's few workers, which the short commands share.
// Searches run in the searches' lane, up to kSearchLaneWidth at a time (one for each of the
// Store's search connections), also never on the workers: a search may run to its time bound.
enum class CommandKind : uint8_t { Sync, Async, Lane, Searches };
inline constexpr CommandKind Sync = CommandKind::Sync;
inline constexpr CommandKind Async = CommandKind::Async;
inline constexpr CommandKind Lane = CommandKind::Lane;
inline constexpr CommandKind Searches = CommandKind::Searches;
inline constexpr std::string_view kSearchLane = "searches";
inline constexpr size_t kSearchLaneWidth = 4;

// What a body returns when its call must stay unanswered (the process is being replaced).
using commands::NoAnswer;

// Everything an entry reads: the application handle, the command's name and its payload.
struct Invocation {
    state::App& app;
    std::string_view command;
    const json::Value& payload;
};

// The answer, or none when the body asked for no answer.
using Outcome = std::optional<Answer>;

// A text known when the program is built: a command name or an argument key.
template <size_t N>
struct Key {
    char text[N]{};
    consteval Key(const char (&s)[N]) {  // NOLINT(google-explicit-constructor)
        for (size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    [[nodiscard]] constexpr std::string_view view() const { return {text, N - 1}; }
};

struct ArgSpec {
    std::string_view key;
    bool injected;  // the application handle or the shared state, never read from the payload
};

struct CommandRow {
    std::string_view name;
    CommandKind kind;
    std::span<const ArgSpec> args;
    Outcome (*run)(const Invocation&);
    bool built;
    // Reads the payload's arguments as `run` would, in order, and forgets them: the first
    // refusal, or success. Nothing runs; for checking what a caller sent (and for fuzzing).
    Status (*read_args)(const json::Value& payload, std::string_view command);
};

[[nodiscard]] std::string state_not_managed(std::string_view command);
[[nodiscard]] std::string not_available(std::string_view command);
[[nodiscard]] std::shared_ptr<state::AppState> managed_state(state::App& app);

namespace detail {

template <class F>
struct BodyTraits;
template <class R, class... P>
struct BodyTraits<R (*)(P...)> {
    using Params = std::tuple<P...>;
};

template <class P>
inline constexpr bool is_app_v = std::is_same_v<P, state::App&>;
template <class P>
inline constexpr bool is_state_v = std::is_same_v<P, state::AppState&>;

// How one body parameter is held between reading it and calling the body.
template <class P>
struct Slot {
    using T = std::remove_cvref_t<P>;
    std::optional<T> value;
    Status take(const Invocation& in, std::string_view key) {
        auto read = read_argument<T>(in.payload, in.command, key);
        if (!read) return fail(std::move(read).error());
        value.emplace(std::move(*read));
        return ok();
    }
    T&& pass() { return std::move(*value); }
};
template <>
struct Slot<state::App&> {
    state::App* app = nullptr;
    Status take(const Invocation& in, std::string_view) {
        app = &in.app;
        return ok();
    }
    state::App& pass() { return *app; }
};
template <>
struct Slot<state::AppState&> {
    std::shared_ptr<state::AppState> state;  // kept alive while the body runs
    Status take(const Invocation& in, std::string_view) {
        state = managed_state(in.app);
        if (!state) return fail(state_not_managed(in.command));
        return ok();
    }
    state::AppState& pass() { return *state; }
};

consteval bool is_camel_key(std::string_view key) {
    if (key.empty() || !(key[0] >= 'a' && key[0] <= 'z')) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

consteval bool is_command_name(std::string_view name) {
    if (name.size() < 3 || name.size() > 24) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

template <class P>
consteval bool key_fits(std::string_view key) {
    if constexpr (is_app_v<P>)
        return key == "app";
    else if constexpr (is_state_v<P>)
        return key == "state";
    else
        return is_camel_key(key);
}

template <class R>
Outcome finish(R&& outcome) {
    if constexpr (std::is_same_v<std::remove_cvref_t<R>, NoAnswer>)
        return std::nullopt;
    else if constexpr (std::is_same_v<std::remove_cvref_t<R>, Result<NoAnswer>>)
        return outcome ? Outcome{} : Outcome{fail(std::move(outcome).error())};
    else
        return Outcome{answer_from(std::forward<R>(outcome))};
}

template <auto Body, Key... Keys>
struct Entry {
    using Params = typename BodyTraits<decltype(Body)>::Params;
    static constexpr size_t N = sizeof...(Keys);
    static_assert(std::tuple_size_v<Params> == N, "one key per body parameter");

    // The keys' texts, expanded outside any lambda: clang 16 cannot read a member of a class
    // template argument expanded inside one.
    static constexpr std::array<std::string_view, N> keys{Keys.view()...};

    static constexpr std::array<ArgSpec, N> specs = [] {
        return [&]<size_t... I>(std::index_sequence<I...>) {
            return std::array<ArgSpec, N>{
                ArgSpec{keys[I], is_app_v<std::tuple_element_t<I, Params>> ||
                                     is_state_v<std::tuple_element_t<I, Params>>}...};
        }
        (std::make_index_sequence<N>{});
    }();

    static_assert(
        []<size_t... I>(std::index_sequence<I...>) {
            return (key_fits<std::tuple_element_t<I, Params>>(specs[I].key) && ...);
        }(std::make_index_sequence<N>{}),
        "keys: \"app\" and \"state\" for the injected values, camelCase for the others");

    static Outcome run(const Invocation& in) {
        return [&]<size_t... I>(std::index_sequence<I...>)->Outcome {
            std::tuple<Slot<std::tuple_element_t<I, Params>>...> slots;
            Status taken = ok();
            // Left to right, stopping at the first parameter that fails.
            bool all =
                ((taken = std::get<I>(slots).take(in, specs[I].key), taken.has_value()) && ...);
            if (!all) return Outcome{fail(std::move(taken).error())};
            if constexpr (std::is_void_v<decltype(Body(std::get<I>(slots).pass()...))>) {
                Body(std::get<I>(slots).pass()...);
                return Outcome{null_text()};
            } else {
                return finish(Body(std::get<I>(slots).pass()...));
            }
        }
        (std::make_index_sequence<N>{});
    }
};

Outcome answer_not_built(const Invocation& in);

inline Status read_no_args(const json::Value&, std::string_view) {
    return ok();
}

template <auto Body, Key... Keys>
Status read_args_of(const json::Value& payload, std::string_view command) {
    using E = Entry<Body, Keys...>;
    using Params = typename E::Params;
    return [&]<size_t... I>(std::index_sequence<I...>)->Status {
        Status taken = ok();
        auto one = [&]<size_t J>(std::integral_constant<size_t, J>) -> Status {
            using P = std::tuple_element_t<J, Params>;
            if constexpr (is_app_v<P> || is_state_v<P>) {
                return ok();
            } else {
                auto read =
                    read_argument<std::remove_cvref_t<P>>(payload, command, E::specs[J].key);
                if (!read) return fail(std::move(read).error());
                return ok();
            }
        };
        (void)one;  // a command without arguments reads none
        const bool all =
            ((taken = one(std::integral_constant<size_t, I>{}), taken.has_value()) && ...);
        (void)all;  // `taken` holds the first refusal, or success
        return taken;
    }
    (std::make_index_sequence<E::N>{});
}

}  // namespace detail

template <Key Name, CommandKind K, auto Body, Key... Keys>
consteval CommandRow command() {
    static_assert(detail::is_command_name(Name.view()), "a snake_case name of 3 to 24 bytes");
    using E = detail::Entry<Body, Keys...>;
    return CommandRow{Name.view(), K,    E::specs,
                      &E::run,     true, &detail::read_args_of<Body, Keys...>};
}

template <Key Name, CommandKind K>
consteval CommandRow not_built() {
    static_assert(detail::is_command_name(Name.view()), "a snake_case name of 3 to 24 bytes");
    return CommandRow{Name.view(), K, {}, &detail::answer_not_built, false, &detail::read_no_args};
}

}  // namespace kv::bridge
