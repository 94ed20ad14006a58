#include "store/memory_sweep.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "sensitive/private_topics.h"
#include "sensitive/redact.h"
#include "sensitive/verdict.h"
#include "store/columns.h"
#include "store/memory_card.h"
#include "store/memory_save.h"
#include "store/memory_scrub.h"
#include "store/store.h"

namespace kv::store {
namespace {

struct StoredMemory {
    int64_t id = 0;
    std::string title;
    std::string summary;
    std::string decisions;  // JSON text
    std::string numbers;    // JSON text
    std::string visibility;
};

Result<StoredMemory> stored_memory_from_row(const Statement& row) {
    StoredMemory memory;
    memory.id = KV_TRY(read_int64(row, 0));
    memory.title = KV_TRY(read_text(row, 1));
    memory.summary = KV_TRY(read_text(row, 2));
    memory.decisions = KV_TRY(read_text(row, 3));
    memory.visibility = KV_TRY(read_text(row, 4));
    memory.numbers = KV_TRY(read_text(row, 5));
    return memory;
}

struct StoredItem {
    int64_t id = 0;
    std::string text;
};

Result<std::vector<StoredItem>> read_items(Connection& db, std::string_view sql,
                                           int64_t memory_id) {
    Statement select = KV_TRY(db.prepare(sql));
    select.bind(1, memory_id);
    return read_rows<StoredItem>(select, [](const Statement& row) -> Result<StoredItem> {
        return StoredItem{KV_TRY(read_int64(row, 0)), KV_TRY(read_text(row, 1))};
    });
}

}  // namespace

Result<SweepCounts> MemoryStore::sweep_sensitive() {
    SweepCounts counts;
    if (KV_TRY(self().setting(kSweepMarkerKey))) return counts;

    std::vector<StoredMemory> memories;
    {
        Statement select =
            KV_TRY(db_.prepare("SELECT id, title, summary, decisions, visibility, numbers FROM "
                               "memories WHERE kind != ?1"));
        select.bind(1, kSensitiveKind);
        memories = KV_TRY(read_rows<StoredMemory>(select, stored_memory_from_row));
    }

    Status swept = db_.transaction([&]() -> Status {
        for (const StoredMemory& memory : memories) {
            const std::vector<std::string> decisions = string_list_from_json(memory.decisions);
            std::vector<std::string> numbers = string_list_from_json(memory.numbers);
            const std::vector<StoredItem> tasks = KV_TRY(
                read_items(db_, "SELECT id, text FROM tasks WHERE memory_id = ?1", memory.id));
            const std::vector<StoredItem> facts =
                KV_TRY(read_items(db_,
                                  "SELECT id, subject || ' ' || attribute || ' ' || value FROM "
                                  "facts WHERE memory_id = ?1",
                                  memory.id));

            // The same texts, in the same order, as the scan of a new memory judges.
            std::vector<std::string> texts{memory.summary};
            texts.insert(texts.end(), decisions.begin(), decisions.end());
            for (const StoredItem& task : tasks) texts.push_back(task.text);
            for (const StoredItem& fact : facts) texts.push_back(fact.text);
            texts.insert(texts.end(), numbers.begin(), numbers.end());

            const sensitive::SecretVerdict verdict = sensitive::secret_verdict(memory.title, texts);
            if (verdict.kind == sensitive::VerdictKind::Whole) {
                KV_TRY(execute(db_,
                               "UPDATE memories SET kind = ?2, title = 'Sensitive content "
                               "removed', summary = ?3, decisions = "
                               "'[]', people = '[]', organizations = '[]', projects = '[]', dates "
                               "= '[]', numbers = '[]', keep "
                               "= 0, visibility = 'private' WHERE id = ?1",
                               memory.id, kSensitiveKind,
                               sensitive_summary(verdict.kinds.front())));
                KV_TRY(execute(db_, "DELETE FROM tasks WHERE memory_id = ?1", memory.id));
                KV_TRY(execute(db_, "DELETE FROM facts WHERE memory_id = ?1", memory.id));
                KV_TRY(execute(db_, "DELETE FROM memory_entities WHERE memory_id = ?1", memory.id));
                KV_TRY(execute(db_, "DELETE FROM memory_vectors WHERE memory_id = ?1", memory.id));
                ++counts.removed;
                continue;
            }
            if (verdict.kind == sensitive::VerdictKind::Partial) {
                std::vector<std::string> redacted;
                redacted.reserve(decisions.size());
                for (const std::string& decision : decisions)
                    redacted.push_back(sensitive::redact(decision).text);
                drop_secret_strings(numbers);
                KV_TRY(execute(db_,
                               "UPDATE memories SET title = ?2, summary = ?3, decisions = ?4, "
                               "numbers = ?5 WHERE id = ?1",
                               memory.id, sensitive::redact(memory.title).text,
                               sensitive::redact(memory.summary).text,
                               string_list_to_json(redacted), string_list_to_json(numbers)));
                for (const StoredItem& task : tasks) {
                    if (sensitive::contains_secret(task.text))
                        KV_TRY(execute(db_, "DELETE FROM tasks WHERE id = ?1", task.id));
                }
                for (const StoredItem& fact : facts) {
                    if (sensitive::contains_secret(fact.text))
                        KV_TRY(execute(db_, "DELETE FROM facts WHERE id = ?1", fact.id));
                }
                KV_TRY(execute(db_, "DELETE FROM memory_vectors WHERE memory_id = ?1", memory.id));
                ++counts.redacted;
            }
            if (memory.visibility.empty()) {
                std::vector<std::string> topic_texts{memory.title};
                topic_texts.insert(topic_texts.end(), texts.begin(), texts.end());
                if (sensitive::visibility_for(topic_texts) == sensitive::kPrivateVisibility) {
                    KV_TRY(execute(db_, "UPDATE memories SET visibility = 'private' WHERE id = ?1",
                                   memory.id));
                    ++counts.made_private;
                }
            }
        }
        return execute(db_,
                       "INSERT INTO settings(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO "
                       "UPDATE SET value = excluded.value",
                       kSweepMarkerKey, fmt::format("{}", base::now_ms()));
    });
    if (!swept) return fail(swept.error());
    return counts;
}

}  // namespace kv::store
