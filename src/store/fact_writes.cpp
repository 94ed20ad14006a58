// The user's own facts: a fact added to a memory, and the correction that retracts a fact and
// states the right value in its place.
#include "base/unicode.h"
#include "store/columns.h"
#include "store/facts.h"
#include "store/normal_forms.h"
#include "store/store.h"

namespace kv::store {

Result<int64_t> FactStore::add_user_fact(int64_t memory_id, std::string_view subject,
                                         std::string_view attribute, std::string_view value,
                                         int64_t created_at) {
    Statement start =
        KV_TRY(db_.prepare("SELECT a.started_at FROM memories m JOIN activities a ON a.id = "
                           "m.activity_id WHERE m.id = ?1"));
    start.bind(1, memory_id);
    KV_TRY(first_row(start));
    const int64_t as_of = KV_TRY(read_int64(start, 0));

    const std::string_view trimmed_subject = base::trim(subject);
    const std::string_view trimmed_attribute = base::trim(attribute);
    // The same statement twice (a double click, a call sent again) is one fact: a second row
    // would be a second source for it in every answer.
    Statement same = KV_TRY(
        db_.prepare("SELECT id FROM facts WHERE memory_id = ?1 AND subject = ?2 AND attribute = "
                    "?3 AND value = ?4 AND origin = 'user' AND status = 'active' LIMIT 1"));
    same.bind_all(memory_id, trimmed_subject, trimmed_attribute, base::trim(value));
    if (KV_TRY(same.step())) return read_int64(same, 0);
    KV_TRY(execute(db_,
                   "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, origin, "
                   "status, created_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'user', 'active', ?7)",
                   memory_id, trimmed_subject, trimmed_attribute, base::trim(value),
                   fact_key(trimmed_subject, trimmed_attribute), as_of, created_at));
    return db_.last_insert_rowid();
}

Result<int64_t> FactStore::correct_fact(int64_t fact_id, std::string_view value, int64_t now) {
    int64_t new_id = 0;
    // One transaction: a correction whose new fact cannot be stored must not leave the fact
    // retracted with nothing in its place.
    const Status corrected = db_.transaction([&]() -> Status {
        // Only an active fact is corrected: retracting one that was retracted or corrected
        // since the page showed it would add a second active value beside the one in force.
        Statement select = KV_TRY(db_.prepare(
            "SELECT memory_id, subject, attribute FROM facts WHERE id = ?1 AND status = 'active'"));
        select.bind(1, fact_id);
        if (!KV_TRY(select.step())) return fail(std::string(kFactChanged));
        const int64_t memory_id = KV_TRY(read_int64(select, 0));
        const std::string subject = KV_TRY(read_text(select, 1));
        const std::string attribute = KV_TRY(read_text(select, 2));
        KV_TRY(execute(db_, "UPDATE facts SET status = 'retracted', origin = 'user' WHERE id = ?1",
                       fact_id));
        new_id = KV_TRY(add_user_fact(memory_id, subject, attribute, value, now));
        return ok();
    });
    if (!corrected) return fail(corrected.error());
    return new_id;
}

Status FactStore::retract_fact(int64_t fact_id) {
    // An unknown id changes nothing and is no error: the fact is gone either way.
    return execute(db_, "UPDATE facts SET status = 'retracted', origin = 'user' WHERE id = ?1",
                   fact_id);
}

}  // namespace kv::store
