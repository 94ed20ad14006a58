// The signals of a day: the JSON and row forms of a signal, the day's list, one signal by id,
// the rebuild of a day from fresh candidates and the user's own order.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "store/columns.h"
#include "store/finite_field.h"
#include "store/signal.h"
#include "store/store.h"

namespace kv::store {
namespace {

using Features = std::map<std::string, double>;

Features from_finite(const std::map<std::string, json::Finite>& read) {
    Features features;
    for (const auto& [name, value] : read) features.emplace(name, value.value());
    return features;
}

void write_features(json::Writer& w, const Features& features) {
    w.begin_object();
    for (const auto& [name, value] : features) {
        auto finite = json::Finite::of(value);
        if (!finite) continue;  // no JSON number for it; the other features stay readable
        w.key(name);
        w.number(*finite);
    }
    w.end_object();
}

json::Field<Signal> features_field() {
    using FiniteMap = std::map<std::string, json::Finite>;
    return json::Field<Signal>{
        "features",
        +[](json::TextReader& in, Signal& s) -> Status {
            FiniteMap read;
            KV_TRY(json::Kind<FiniteMap>::read(in, read));
            s.features = from_finite(read);
            return ok();
        },
        +[](const json::Value& in, Signal& s) -> Status {
            FiniteMap read;
            KV_TRY(json::Kind<FiniteMap>::read(in, read));
            s.features = from_finite(read);
            return ok();
        },
        +[](json::Writer& w, const Signal& s) { write_features(w, s.features); },
        +[](Signal& into, Signal& from) { into.features = std::move(from.features); },
        false,
    };
}

}  // namespace

const json::Record<Signal>& Signal::json_record() {
    static const std::array fields{
        json::field<&Signal::id>("id"),
        json::field<&Signal::day>("day"),
        json::field<&Signal::kind>("kind"),
        json::field<&Signal::ref_id>("refId"),
        json::field<&Signal::activity_id>("activityId"),
        json::field<&Signal::title>("title"),
        json::field<&Signal::reason>("reason"),
        finite_or_null_field<&Signal::score>("score"),
        json::field<&Signal::rank>("rank"),
        json::field<&Signal::state>("state"),
        features_field(),
    };
    static const json::Record<Signal> record("Signal", fields);
    return record;
}

std::string features_to_json(const Features& features) {
    std::string out;
    json::Writer w(out);
    write_features(w, features);
    return out;
}

Features features_from_json(std::string_view text) {
    auto read = json::from_text<std::map<std::string, json::Finite>>(text);
    return read ? from_finite(*read) : Features{};
}

Result<Signal> signal_from_row(const Statement& row) {
    Signal s;
    s.id = KV_TRY(read_int64(row, 0));
    s.day = KV_TRY(read_text(row, 1));
    s.kind = KV_TRY(read_text(row, 2));
    s.ref_id = KV_TRY(read_int64(row, 3));
    s.activity_id = KV_TRY(read_int64(row, 4));
    s.title = KV_TRY(read_text(row, 5));
    s.reason = KV_TRY(read_text(row, 6));
    s.score = KV_TRY(read_real(row, 7));
    s.rank = KV_TRY(read_int64(row, 8));
    s.state = KV_TRY(read_text(row, 9));
    s.features = features_from_json(KV_TRY(read_text(row, 10)));
    return s;
}

Result<std::vector<Signal>> SignalStore::signals_of_day(std::string_view day) {
    Statement select = KV_TRY(db_.prepare(
        fmt::format("SELECT {} FROM signals WHERE day = ?1 ORDER BY rank", kSignalColumns)));
    select.bind(1, day);
    return read_rows<Signal>(select, signal_from_row);
}

Result<std::optional<Signal>> SignalStore::signal_by_id(int64_t id) {
    Statement select =
        KV_TRY(db_.prepare(fmt::format("SELECT {} FROM signals WHERE id = ?1", kSignalColumns)));
    select.bind(1, id);
    if (!KV_TRY(select.step())) return std::optional<Signal>();
    return std::optional<Signal>(KV_TRY(signal_from_row(select)));
}

Status SignalStore::replace_day_signals(std::string_view day,
                                        std::span<const SignalCandidate> candidates, int64_t now) {
    // A NaN would be stored as NULL and an infinity ranks nowhere sensible nor travels as JSON:
    // refuse before anything of the day changes.
    for (const SignalCandidate& c : candidates) {
        if (!std::isfinite(c.score))
            return fail(
                fmt::format("signals: the score of \"{}\" is not a finite number", c.title));
    }
    return db_.transaction([&]() -> Status {
        KV_TRY(execute(db_, "DELETE FROM signals WHERE day = ?1 AND state = 'open'", day));
        Statement exists =
            KV_TRY(db_.prepare("SELECT EXISTS(SELECT 1 FROM signals WHERE day = ?1 AND kind = ?2 "
                               "AND ref_id = ?3 AND title = ?4)"));
        Statement refresh =
            KV_TRY(db_.prepare("UPDATE signals SET reason = ?5, score = ?6, features = ?7 WHERE "
                               "day = ?1 AND kind = ?2 AND ref_id = ?3 AND "
                               "title = ?4"));
        Statement insert = KV_TRY(
            db_.prepare("INSERT INTO signals(day, kind, ref_id, activity_id, title, reason, score, "
                        "rank, state, features, "
                        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 'open', ?8, ?9)"));
        for (const SignalCandidate& c : candidates) {
            exists.reset();
            exists.bind_all(day, c.kind, c.ref_id, c.title);
            KV_TRY(first_row(exists));
            const std::string features = features_to_json(c.features);
            // The user's pinned, done and noise rows stay what the user made them; so does a row
            // that an earlier candidate of this call inserted.
            if (KV_TRY(read_int64(exists, 0)) != 0) {
                refresh.reset();
                refresh.bind_all(day, c.kind, c.ref_id, c.title, c.reason, c.score, features);
                KV_TRY(refresh.run());
            } else {
                insert.reset();
                insert.bind_all(day, c.kind, c.ref_id, c.activity_id, c.title, c.reason, c.score,
                                features, now);
                KV_TRY(insert.run());
            }
        }
        Statement order =
            KV_TRY(db_.prepare("SELECT id FROM signals WHERE day = ?1 ORDER BY CASE state WHEN "
                               "'pinned' THEN 0 WHEN 'open' THEN 1 WHEN "
                               "'done' THEN 2 ELSE 3 END, score DESC"));
        order.bind(1, day);
        const std::vector<int64_t> ids = KV_TRY(
            read_rows<int64_t>(order, [](const Statement& row) { return read_int64(row, 0); }));
        Statement rank = KV_TRY(db_.prepare("UPDATE signals SET rank = ?2 WHERE id = ?1"));
        for (size_t i = 0; i < ids.size(); ++i) {
            rank.reset();
            rank.bind_all(ids[i], static_cast<int64_t>(i + 1));
            KV_TRY(rank.run());
        }
        return ok();
    });
}

Status SignalStore::rerank_signals(std::string_view day, std::span<const int64_t> ids) {
    return db_.transaction([&]() -> Status {
        // Every entry uses up its position, also an id of another day or one given twice.
        Statement place =
            KV_TRY(db_.prepare("UPDATE signals SET rank = ?2 WHERE id = ?1 AND day = ?3"));
        for (size_t i = 0; i < ids.size(); ++i) {
            place.reset();
            place.bind_all(ids[i], static_cast<int64_t>(i + 1), day);
            KV_TRY(place.run());
        }
        Statement order =
            KV_TRY(db_.prepare("SELECT id FROM signals WHERE day = ?1 ORDER BY rank"));
        order.bind(1, day);
        const std::vector<int64_t> day_ids = KV_TRY(
            read_rows<int64_t>(order, [](const Statement& row) { return read_int64(row, 0); }));
        // The others follow after the whole given list, in their previous order.
        Statement rank = KV_TRY(db_.prepare("UPDATE signals SET rank = ?2 WHERE id = ?1"));
        int64_t next = static_cast<int64_t>(ids.size());
        for (int64_t id : day_ids) {
            if (std::ranges::find(ids, id) != ids.end()) continue;
            rank.reset();
            rank.bind_all(id, ++next);
            KV_TRY(rank.run());
        }
        return ok();
    });
}

Status SignalStore::set_signal_state(int64_t id, std::string_view state) {
    return execute(db_, "UPDATE signals SET state = ?2 WHERE id = ?1", id, state);
}

}  // namespace kv::store
