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
#include "store/owed_cleanup.h"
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

Status mark_done(Connection& db, std::string_view marker) {
    return execute(db,
                   "INSERT INTO settings(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO "
                   "UPDATE SET value = excluded.value",
                   marker, fmt::format("{}", base::now_ms()));
}

// The rewritten rows' old texts stay in the indexes' older segments and in the unused room of
// the pages rebuilt: the merges and a compaction are owed, written down with the rows.
Status owe_clearing(Connection& db, std::initializer_list<std::string_view> indexes) {
    for (std::string_view index : indexes) KV_TRY(owe_cleanup(db, kOwedIndex, index));
    return owe_cleanup(db, kOwedCompaction, "");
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
        if (counts != SweepCounts{}) KV_TRY(owe_clearing(db_, {"memories_fts", "facts_fts"}));
        return mark_done(db_, kSweepMarkerKey);
    });
    if (!swept) return fail(swept.error());
    return counts;
}

Result<int64_t> MemoryStore::sweep_activity_texts(const ActivityTextCleaner& clean) {
    if (KV_TRY(self().setting(kActivitySweepMarkerKey))) return int64_t{0};
    struct Row {
        int64_t id = 0;
        ActivityTexts texts;
    };
    std::vector<Row> rows;
    {
        Statement select = KV_TRY(db_.prepare("SELECT id, window_title, url FROM activities"));
        const auto read_row = [](const Statement& row) -> Result<Row> {
            Row read;
            read.id = KV_TRY(read_int64(row, 0));
            read.texts.title = KV_TRY(read_text(row, 1));
            read.texts.url = KV_TRY(read_optional_text(row, 2));
            return read;
        };
        rows = KV_TRY(read_rows<Row>(select, read_row));
    }
    int64_t rewritten = 0;
    Status swept = db_.transaction([&]() -> Status {
        Statement update =
            KV_TRY(db_.prepare("UPDATE activities SET window_title = ?2, url = ?3 WHERE id = ?1"));
        for (const Row& row : rows) {
            const ActivityTexts cleaned = clean(row.texts);
            if (cleaned == row.texts) continue;
            update.reset();
            update.bind(1, row.id);
            update.bind(2, cleaned.title);
            if (cleaned.url)
                update.bind(3, *cleaned.url);
            else
                update.bind(3, Null{});
            KV_TRY(update.run());
            ++rewritten;
        }
        if (rewritten > 0) KV_TRY(owe_clearing(db_, {"activities_fts"}));
        return mark_done(db_, kActivitySweepMarkerKey);
    });
    if (!swept) return fail(swept.error());
    return rewritten;
}

}  // namespace kv::store
