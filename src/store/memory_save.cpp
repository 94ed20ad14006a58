// Saving a memory (Store::save_memory): the engine's memory of one activity becomes the memory
// row, its facts, its entities with their links and its tasks, and the activity is marked
// 'done', all in one transaction. What the user did to the earlier memory of the activity is
// carried over: a pinned or edited memory stays whole; the user's facts, feedback (with the
// time it was sent), visibility and the state of each task survive the new extraction.
#include "store/memory_save.h"

#include "base/unicode.h"
#include "sensitive/private_topics.h"
#include "store/columns.h"
#include "store/entity_links.h"
#include "store/group_key.h"
#include "store/memory_card.h"
#include "store/memory_scrub.h"
#include "store/normal_forms.h"
#include "store/store.h"
#include "store/text_compare.h"
#include "store/user_facts.h"

namespace kv::store {
namespace {

// A task of the earlier memory, as it is carried over.
struct OldTask {
    std::string text;
    std::string normalized;
    std::string status;
    int64_t created_at = 0;
    std::optional<int64_t> closed_at;
    std::string owner;
    std::optional<std::string> closed_by;
    std::optional<std::string> evidence;
    std::optional<int64_t> evidence_memory_id;
};

// What the user set on the earlier memory besides its facts and tasks.
struct OldMarks {
    std::optional<std::string> feedback;
    std::optional<int64_t> feedback_sent_at;
    std::string visibility;
};

Result<std::vector<UserFact>> read_user_facts(Connection& db, int64_t activity_id) {
    Statement select =
        KV_TRY(db.prepare("SELECT f.subject, f.attribute, f.value, f.as_of, f.status, f.created_at "
                          "FROM facts f JOIN memories mm ON mm.id = "
                          "f.memory_id WHERE mm.activity_id = ?1 AND f.origin = 'user'"));
    select.bind(1, activity_id);
    return read_rows<UserFact>(select, [](const Statement& row) -> Result<UserFact> {
        UserFact fact;
        fact.subject = KV_TRY(read_text(row, 0));
        fact.attribute = KV_TRY(read_text(row, 1));
        fact.value = KV_TRY(read_text(row, 2));
        fact.as_of = KV_TRY(read_int64(row, 3));
        fact.status = KV_TRY(read_text(row, 4));
        fact.created_at = KV_TRY(read_int64(row, 5));
        return fact;
    });
}

Result<std::vector<OldTask>> read_old_tasks(Connection& db, int64_t activity_id) {
    Statement select =
        KV_TRY(db.prepare("SELECT t.text, t.normalized, t.status, t.created_at, t.closed_at, "
                          "t.owner, t.closed_by, t.evidence, "
                          "t.evidence_memory_id FROM tasks t JOIN memories mm ON mm.id = "
                          "t.memory_id WHERE mm.activity_id = ?1"));
    select.bind(1, activity_id);
    return read_rows<OldTask>(select, [](const Statement& row) -> Result<OldTask> {
        OldTask task;
        task.text = KV_TRY(read_text(row, 0));
        task.normalized = KV_TRY(read_text(row, 1));
        task.status = KV_TRY(read_text(row, 2));
        task.created_at = KV_TRY(read_int64(row, 3));
        task.closed_at = KV_TRY(read_optional_int64(row, 4));
        task.owner = KV_TRY(read_text(row, 5));
        task.closed_by = KV_TRY(read_optional_text(row, 6));
        task.evidence = KV_TRY(read_optional_text(row, 7));
        task.evidence_memory_id = KV_TRY(read_optional_int64(row, 8));
        return task;
    });
}

Result<OldMarks> read_old_marks(Connection& db, int64_t activity_id) {
    Statement select = KV_TRY(
        db.prepare("SELECT feedback_sent_at, visibility FROM memories WHERE activity_id = ?1"));
    select.bind(1, activity_id);
    OldMarks marks;
    if (!KV_TRY(select.step())) return marks;
    marks.feedback_sent_at = KV_TRY(read_optional_int64(select, 0));
    marks.visibility = KV_TRY(read_text(select, 1));
    return marks;
}

// Whether an open task of the last 60 days says mostly the same as `text`. An open task whose
// text does not read is passed over.
Result<bool> near_open_task(Connection& db, std::string_view text, int64_t now) {
    Statement select =
        KV_TRY(db.prepare("SELECT text FROM tasks WHERE status = 'open' AND created_at > ?1"));
    select.bind(1, now - kOpenTaskWindowMs);
    while (KV_TRY(select.step())) {
        auto open_text = read_text(select, 0);
        if (open_text && store::mostly_same_words(*open_text, text)) return true;
    }
    return false;
}

}  // namespace

Result<std::optional<std::string>> MemoryStore::memory_feedback_for_activity(int64_t activity_id) {
    Statement select = KV_TRY(db_.prepare("SELECT feedback FROM memories WHERE activity_id = ?1"));
    select.bind(1, activity_id);
    if (!KV_TRY(select.step())) return std::optional<std::string>();
    return read_optional_text(select, 0);
}

Result<std::string> activity_source(Store& store, int64_t activity_id) {
    Statement select = KV_TRY(
        store.db().prepare("SELECT app_name, window_title, url FROM activities WHERE id = ?1"));
    select.bind(1, activity_id);
    KV_TRY(first_row(select));
    const std::string app_name = KV_TRY(read_text(select, 0));
    const std::string window_title = KV_TRY(read_text(select, 1));
    const std::optional<std::string> url = KV_TRY(read_optional_text(select, 2));
    return store::group_key(
        app_name, window_title,
        url ? std::optional<std::string_view>(*url) : std::optional<std::string_view>());
}

Result<bool> MemoryStore::task_in_group_exists(std::string_view normalized,
                                               std::string_view group_key) {
    Statement select =
        KV_TRY(db_.prepare("SELECT EXISTS(SELECT 1 FROM tasks t JOIN memories mm ON mm.id = "
                           "t.memory_id WHERE t.normalized = ?1 AND "
                           "mm.group_key = ?2)"));
    select.bind_all(normalized, group_key);
    KV_TRY(first_row(select));
    return read_flag(select, 0);
}

Result<int64_t> MemoryStore::activity_started_at(int64_t activity_id) {
    Statement select = KV_TRY(db_.prepare("SELECT started_at FROM activities WHERE id = ?1"));
    select.bind(1, activity_id);
    KV_TRY(first_row(select));
    return read_int64(select, 0);
}

Result<int64_t> MemoryStore::entity_id_by_name(std::string_view kind, std::string_view normalized) {
    return entity_id(db_, kind, normalized);
}

Result<int64_t> MemoryStore::save_memory(int64_t activity_id, const ExtractedMemory& extracted,
                                         int64_t now, std::optional<int64_t> snapshot_mark) {
    const std::optional<ExtractedMemory> replacement = scrub_model_memory(extracted, activity_id);
    const ExtractedMemory& memory = replacement ? *replacement : extracted;
    auto mark_done = [&]() -> Status {
        if (snapshot_mark) {
            Result<bool> settled =
                self().settle_activity(activity_id, memory_status::kDone, *snapshot_mark);
            if (!settled) return fail(settled.error());
            return ok();
        }
        return execute(db_, "UPDATE activities SET memory_status = 'done' WHERE id = ?1",
                       activity_id);
    };

    int64_t memory_id = 0;
    Status saved = db_.transaction([&]() -> Status {
        // A memory that the user pinned or edited stays as the user left it.
        {
            Statement kept =
                KV_TRY(db_.prepare("SELECT id FROM memories WHERE activity_id = ?1 AND (pinned = 1 "
                                   "OR edited_at IS NOT NULL)"));
            kept.bind(1, activity_id);
            if (KV_TRY(kept.step())) {
                memory_id = KV_TRY(read_int64(kept, 0));
                return mark_done();
            }
        }

        const std::vector<UserFact> user_facts = KV_TRY(read_user_facts(db_, activity_id));
        OldMarks marks = KV_TRY(read_old_marks(db_, activity_id));
        marks.feedback = KV_TRY(memory_feedback_for_activity(activity_id));
        const std::vector<OldTask> old_tasks = KV_TRY(read_old_tasks(db_, activity_id));

        // Its facts, tasks, links and vector go with it through the foreign keys; entities stay.
        KV_TRY(execute(db_, "DELETE FROM memories WHERE activity_id = ?1", activity_id));

        const std::string group_key = KV_TRY(activity_source(self(), activity_id));
        {
            Statement insert = KV_TRY(
                db_.prepare("INSERT INTO memories(activity_id, created_at, kind, title, summary, "
                            "people, organizations, dates, "
                            "numbers, keep, confidence, dropped, model, feedback, group_key, "
                            "projects, decisions) VALUES (?1, ?2, "
                            "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)"));
            insert.bind_all(
                activity_id, now, memory.kind, memory.title, memory.summary,
                string_list_to_json(memory.people), string_list_to_json(memory.organizations),
                string_list_to_json(memory.dates), string_list_to_json(memory.numbers), memory.keep,
                memory.confidence, memory.dropped, memory.model, marks.feedback, group_key,
                string_list_to_json(memory.projects), string_list_to_json(memory.decisions));
            KV_TRY(insert.run());
        }
        memory_id = db_.last_insert_rowid();

        // A sensitive memory or a private topic makes the memory private; otherwise the
        // visibility that the user gave the earlier memory stays.
        std::string visibility = marks.visibility;
        if (memory.kind == kSensitiveKind) {
            visibility = sensitive::kPrivateVisibility;
        } else {
            std::vector<std::string> texts = memory_texts(memory);
            texts.insert(texts.begin(), memory.title);
            if (sensitive::visibility_for(texts) == sensitive::kPrivateVisibility)
                visibility = sensitive::kPrivateVisibility;
        }
        if (!visibility.empty())
            KV_TRY(execute(db_, "UPDATE memories SET visibility = ?2 WHERE id = ?1", memory_id,
                           visibility));
        // The feedback was contributed already; a new row for the same activity must not send it
        // again.
        if (marks.feedback && marks.feedback_sent_at)
            KV_TRY(execute(db_, "UPDATE memories SET feedback_sent_at = ?2 WHERE id = ?1",
                           memory_id, *marks.feedback_sent_at));

        const int64_t started_at = KV_TRY(activity_started_at(activity_id));

        if (memory.keep) {
            Statement insert = KV_TRY(db_.prepare(
                "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, origin, "
                "status, created_at, owner, "
                "stance) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'model', 'active', ?7, ?8, ?9)"));
            const size_t considered = std::min(memory.facts.size(), kModelFactLimit);
            for (size_t i = 0; i < considered; ++i) {
                const NewFact& fact = memory.facts[i];
                const std::string key = fact_key(fact.subject, fact.attribute);
                if (key.size() < 4 || base::is_blank(fact.value) || key_in_list(user_facts, key))
                    continue;
                insert.reset();
                insert.bind_all(memory_id, base::trim(fact.subject), base::trim(fact.attribute),
                                base::trim(fact.value), key, started_at, now, fact.owner,
                                fact.stance);
                KV_TRY(insert.run());
            }
        }

        {
            Statement insert =
                KV_TRY(db_.prepare("INSERT INTO facts(memory_id, subject, attribute, value, key, "
                                   "as_of, origin, status, created_at) VALUES "
                                   "(?1, ?2, ?3, ?4, ?5, ?6, 'user', ?7, ?8)"));
            for (const UserFact& fact : user_facts) {
                insert.reset();
                insert.bind_all(memory_id, fact.subject, fact.attribute, fact.value,
                                fact_key(fact.subject, fact.attribute), fact.as_of, fact.status,
                                fact.created_at);
                KV_TRY(insert.run());
            }
        }

        KV_TRY(link_names(db_, memory_id, "person", memory.people, started_at, Mention::Count));
        KV_TRY(link_names(db_, memory_id, "org", memory.organizations, started_at, Mention::Count));
        KV_TRY(link_names(db_, memory_id, "project", memory.projects, started_at, Mention::Count));

        if (memory.keep) {
            Statement insert =
                KV_TRY(db_.prepare("INSERT INTO tasks(memory_id, text, normalized, status, "
                                   "created_at, owner) VALUES (?1, ?2, ?3, 'open', "
                                   "?4, ?5)"));
            Statement fill_owner =
                KV_TRY(db_.prepare("UPDATE tasks SET owner = ?1 WHERE memory_id = ?2 AND "
                                   "normalized = ?3 AND owner = ''"));
            for (size_t i = 0; i < memory.tasks.size(); ++i) {
                const std::string& text = memory.tasks[i];
                const std::string normalized = normalize_name(text);
                if (base::char_count(normalized) <= 5) continue;
                const std::string_view owner = i < memory.task_owners.size()
                                                   ? base::trim(memory.task_owners[i])
                                                   : std::string_view();
                bool known = KV_TRY(task_in_group_exists(normalized, group_key));
                if (!known) known = KV_TRY(near_open_task(db_, text, now));
                if (!known) {
                    insert.reset();
                    insert.bind_all(memory_id, base::trim(text), normalized, now, owner);
                    KV_TRY(insert.run());
                    continue;
                }
                if (!owner.empty()) {
                    fill_owner.reset();
                    fill_owner.bind_all(owner, memory_id, normalized);
                    KV_TRY(fill_owner.run());
                }
            }
        }

        {
            Statement restore =
                KV_TRY(db_.prepare("INSERT INTO tasks(memory_id, text, normalized, status, "
                                   "created_at, closed_at, owner, closed_by, evidence, "
                                   "evidence_memory_id) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                                   "?10 WHERE NOT EXISTS (SELECT 1 FROM tasks "
                                   "WHERE memory_id = ?1 AND normalized = ?3)"));
            Statement close =
                KV_TRY(db_.prepare("UPDATE tasks SET status = ?2, closed_at = ?3 WHERE memory_id = "
                                   "?1 AND normalized = ?4 AND ?2 != 'open'"));
            // A task found again keeps who owns it and what closed it.
            Statement carry =
                KV_TRY(db_.prepare("UPDATE tasks SET owner = CASE WHEN owner = '' THEN ?3 ELSE "
                                   "owner END, closed_by = COALESCE(closed_by, "
                                   "?4), evidence = COALESCE(evidence, ?5), evidence_memory_id = "
                                   "COALESCE(evidence_memory_id, ?6) WHERE "
                                   "memory_id = ?1 AND normalized = ?2"));
            for (const OldTask& task : old_tasks) {
                restore.reset();
                restore.bind_all(memory_id, task.text, task.normalized, task.status,
                                 task.created_at, task.closed_at, task.owner, task.closed_by,
                                 task.evidence, task.evidence_memory_id);
                KV_TRY(restore.run());
                close.reset();
                close.bind_all(memory_id, task.status, task.closed_at, task.normalized);
                KV_TRY(close.run());
                carry.reset();
                carry.bind_all(memory_id, task.normalized, task.owner, task.closed_by,
                               task.evidence, task.evidence_memory_id);
                KV_TRY(carry.run());
            }
        }

        return mark_done();
    });
    if (!saved) return fail(saved.error());
    return memory_id;
}

}  // namespace kv::store
