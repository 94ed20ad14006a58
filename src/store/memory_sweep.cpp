#include "store/memory_sweep.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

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

// The settings rows of one sweep: its marker, the last id done, and the rows in flight.
struct SweepKeys {
    std::string_view marker;
    std::string after;
    std::string trying;
};

SweepKeys keys_of(std::string_view marker) {
    return {marker, fmt::format("{}_after", marker), fmt::format("{}_trying", marker)};
}

// What a run that died left in the "trying" row: a batch in flight ("batch B": the rows after
// the last one done up to B), or one row of such a range cleaned alone ("row X B").
struct InFlight {
    std::optional<int64_t> row;
    int64_t end = 0;
};

std::optional<InFlight> in_flight_of(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    long long a = 0, b = 0;
    if (std::sscanf(value->c_str(), "row %lld %lld", &a, &b) == 2) return InFlight{a, b};
    if (std::sscanf(value->c_str(), "batch %lld", &a) == 1) return InFlight{std::nullopt, a};
    return std::nullopt;  // unreadable: treated as nothing in flight
}

enum class RowMode { Clean, Drop };
// One row's work, inside the batch's transaction.
using RowWork = std::function<Status(int64_t id, RowMode mode, SweepBatch& batch)>;

Status put_setting(Connection& db, std::string_view key, std::string_view value) {
    return execute(db,
                   "INSERT INTO settings(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO "
                   "UPDATE SET value = excluded.value",
                   key, value);
}

// The rewritten rows' old texts stay in the indexes' older segments and in the unused room of
// the pages rebuilt: the merges and a compaction are owed, written down with the rows.
Status owe_clearing(Connection& db, std::initializer_list<std::string_view> indexes) {
    for (std::string_view index : indexes) KV_TRY(owe_cleanup(db, kOwedIndex, index));
    return owe_cleanup(db, kOwedCompaction, "");
}

// One batch of a sweep over the rows that `ids_sql` lists by id (?1: after this id, ?2: at
// most this many). The rows of a batch that a run died in are done one a batch; a row that
// died on its own is handed to `work` to drop.
Result<SweepBatch> sweep_batch(Store& store, Connection& db, const SweepKeys& keys,
                               std::string_view ids_sql, const SweepLimits& limits,
                               std::initializer_list<std::string_view> indexes,
                               const RowWork& work) {
    SweepBatch batch;
    if (KV_TRY(store.setting(keys.marker))) {
        batch.finished = true;
        return batch;
    }
    int64_t after = 0;
    if (auto stored = KV_TRY(store.setting(keys.after)))
        after = std::strtoll(stored->c_str(), nullptr, 10);
    const std::optional<std::string> trying = KV_TRY(store.setting(keys.trying));
    std::optional<InFlight> died = in_flight_of(trying);
    if (died && (died->end <= after || (died->row && *died->row <= after))) died.reset();

    std::vector<int64_t> ids;
    {
        Statement select = KV_TRY(db.prepare(ids_sql));
        select.bind_all(after, died ? 1 : std::max(limits.rows, 1));
        while (KV_TRY(select.step())) ids.push_back(select.int64(0));
    }
    if (ids.empty()) {
        Status done = db.transaction([&]() -> Status {
            KV_TRY(put_setting(db, keys.marker, fmt::format("{}", base::now_ms())));
            return execute(db, "DELETE FROM settings WHERE key IN (?1, ?2)", keys.after,
                           keys.trying);
        });
        KV_TRY(std::move(done));
        batch.finished = true;
        return batch;
    }
    const bool drop = died && died->row && *died->row == ids.front();
    // Written before the cleaning starts, in a commit of its own: if the process dies in it,
    // the next start knows which rows to go through one at a time.
    if (!drop) {
        KV_TRY(put_setting(db, keys.trying,
                           died ? fmt::format("row {} {}", ids.front(), died->end)
                                : fmt::format("batch {}", ids.back())));
    }
    const auto deadline = std::chrono::steady_clock::now() + limits.budget;
    Status swept = db.transaction([&]() -> Status {
        int64_t last = after;
        for (int64_t id : ids) {
            KV_TRY(work(id, drop ? RowMode::Drop : RowMode::Clean, batch));
            ++batch.read;
            last = id;
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
        if (batch.owes_clearing) KV_TRY(owe_clearing(db, indexes));
        KV_TRY(put_setting(db, keys.after, fmt::format("{}", last)));
        if (died && last < died->end)
            return put_setting(db, keys.trying, fmt::format("batch {}", died->end));
        return execute(db, "DELETE FROM settings WHERE key = ?1", keys.trying);
    });
    if (!swept) {
        // A failure that came back as a value is no death in the batch: the rows in flight are
        // as they were before it, and so is the mark.
        (void)(trying ? put_setting(db, keys.trying, *trying)
                      : execute(db, "DELETE FROM settings WHERE key = ?1", keys.trying));
        return fail(swept.error());
    }
    return batch;
}

// The field cut to the sweep's cap; `cut` set when it was.
std::string capped(std::string_view text, bool& cut) {
    if (text.size() <= kSweepFieldCapBytes) return std::string(text);
    cut = true;
    return cut_for_sweep(text, kSweepFieldCapBytes);
}

bool is_word_byte(unsigned char c) {
    return c >= 0x80 || std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '+' ||
           c == '/' || c == '=' || c == '%' || c == '~';
}

}  // namespace

std::string cut_for_sweep(std::string_view text, std::size_t cap) {
    if (text.size() <= cap) return std::string(text);
    std::size_t end = cap;
    // Never inside a character, nor inside the word the cap fell into.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (is_word_byte(static_cast<unsigned char>(text[end]))) {
        while (end > 0 && is_word_byte(static_cast<unsigned char>(text[end - 1]))) --end;
    }
    return std::string(text.substr(0, end));
}

Result<SweepBatch> MemoryStore::sweep_sensitive_batch(SweepLimits limits) {
    const RowWork work = [&](int64_t id, RowMode mode, SweepBatch& batch) -> Status {
        std::optional<StoredMemory> stored;
        {
            Statement select =
                KV_TRY(db_.prepare("SELECT id, title, summary, decisions, visibility, numbers FROM "
                                   "memories WHERE id = ?1 AND kind != ?2"));
            select.bind_all(id, kSensitiveKind);
            if (KV_TRY(select.step())) stored = KV_TRY(stored_memory_from_row(select));
        }
        if (!stored) return ok();  // gone meanwhile, or already the placeholder
        const StoredMemory& memory = *stored;
        const auto remove_whole = [&](sensitive::SecretKind kind) -> Status {
            KV_TRY(execute(db_,
                           "UPDATE memories SET kind = ?2, title = 'Sensitive content "
                           "removed', summary = ?3, decisions = "
                           "'[]', people = '[]', organizations = '[]', projects = '[]', dates "
                           "= '[]', numbers = '[]', keep "
                           "= 0, visibility = 'private' WHERE id = ?1",
                           memory.id, kSensitiveKind, sensitive_summary(kind)));
            KV_TRY(execute(db_, "DELETE FROM tasks WHERE memory_id = ?1", memory.id));
            KV_TRY(execute(db_, "DELETE FROM facts WHERE memory_id = ?1", memory.id));
            KV_TRY(execute(db_, "DELETE FROM memory_entities WHERE memory_id = ?1", memory.id));
            KV_TRY(execute(db_, "DELETE FROM memory_vectors WHERE memory_id = ?1", memory.id));
            ++batch.counts.removed;
            batch.owes_clearing = true;
            return ok();
        };
        if (mode == RowMode::Drop) {
            ++batch.dropped;
            return remove_whole(sensitive::SecretKind::KeyOrToken);
        }

        bool cut = false;
        const std::string title = capped(memory.title, cut);
        const std::string summary = capped(memory.summary, cut);
        std::vector<std::string> decisions = string_list_from_json(memory.decisions);
        for (std::string& decision : decisions) decision = capped(decision, cut);
        std::vector<std::string> numbers = string_list_from_json(memory.numbers);
        for (std::string& number : numbers) number = capped(number, cut);
        std::vector<StoredItem> tasks =
            KV_TRY(read_items(db_, "SELECT id, text FROM tasks WHERE memory_id = ?1", memory.id));
        std::vector<StoredItem> facts =
            KV_TRY(read_items(db_,
                              "SELECT id, subject || ' ' || attribute || ' ' || value FROM "
                              "facts WHERE memory_id = ?1",
                              memory.id));
        // A task or a fact too long to judge goes: it cannot be cut in place the way a text of
        // the memory's own is, and a list item that long holds nothing worth keeping.
        const auto drop_long = [&](std::vector<StoredItem>& items, std::string_view sql) -> Status {
            for (auto it = items.begin(); it != items.end();) {
                if (it->text.size() <= kSweepFieldCapBytes) {
                    ++it;
                    continue;
                }
                cut = true;
                KV_TRY(execute(db_, sql, it->id));
                it = items.erase(it);
            }
            return ok();
        };
        KV_TRY(drop_long(tasks, "DELETE FROM tasks WHERE id = ?1"));
        KV_TRY(drop_long(facts, "DELETE FROM facts WHERE id = ?1"));
        if (cut) {
            ++batch.cut;
            if (!batch.first_cut) batch.first_cut = memory.id;
            batch.owes_clearing = true;
        }

        // The same texts, in the same order, as the scan of a new memory judges.
        std::vector<std::string> texts{summary};
        texts.insert(texts.end(), decisions.begin(), decisions.end());
        for (const StoredItem& task : tasks) texts.push_back(task.text);
        for (const StoredItem& fact : facts) texts.push_back(fact.text);
        texts.insert(texts.end(), numbers.begin(), numbers.end());

        const sensitive::SecretVerdict verdict = sensitive::secret_verdict(title, texts);
        if (verdict.kind == sensitive::VerdictKind::Whole)
            return remove_whole(verdict.kinds.front());
        const bool partial = verdict.kind == sensitive::VerdictKind::Partial;
        if (partial || cut) {
            const auto cleaned = [&](const std::string& text) {
                return partial ? sensitive::redact(text).text : text;
            };
            std::vector<std::string> redacted;
            redacted.reserve(decisions.size());
            for (const std::string& decision : decisions) redacted.push_back(cleaned(decision));
            if (partial) drop_secret_strings(numbers);
            KV_TRY(execute(db_,
                           "UPDATE memories SET title = ?2, summary = ?3, decisions = ?4, "
                           "numbers = ?5 WHERE id = ?1",
                           memory.id, cleaned(title), cleaned(summary),
                           string_list_to_json(redacted), string_list_to_json(numbers)));
            if (partial) {
                for (const StoredItem& task : tasks) {
                    if (sensitive::contains_secret(task.text))
                        KV_TRY(execute(db_, "DELETE FROM tasks WHERE id = ?1", task.id));
                }
                for (const StoredItem& fact : facts) {
                    if (sensitive::contains_secret(fact.text))
                        KV_TRY(execute(db_, "DELETE FROM facts WHERE id = ?1", fact.id));
                }
                ++batch.counts.redacted;
                batch.owes_clearing = true;
            }
            KV_TRY(execute(db_, "DELETE FROM memory_vectors WHERE memory_id = ?1", memory.id));
        }
        if (memory.visibility.empty()) {
            std::vector<std::string> topic_texts{title};
            topic_texts.insert(topic_texts.end(), texts.begin(), texts.end());
            if (sensitive::visibility_for(topic_texts) == sensitive::kPrivateVisibility) {
                KV_TRY(execute(db_, "UPDATE memories SET visibility = 'private' WHERE id = ?1",
                               memory.id));
                ++batch.counts.made_private;
            }
        }
        return ok();
    };
    return sweep_batch(self(), db_, keys_of(kSweepMarkerKey),
                       "SELECT id FROM memories WHERE id > ?1 ORDER BY id LIMIT ?2", limits,
                       {"memories_fts", "facts_fts"}, work);
}

Result<SweepBatch> MemoryStore::sweep_activity_texts_batch(const ActivityTextCleaner& clean,
                                                           SweepLimits limits) {
    const RowWork work = [&](int64_t id, RowMode mode, SweepBatch& batch) -> Status {
        ActivityTexts stored;
        {
            Statement select =
                KV_TRY(db_.prepare("SELECT window_title, url FROM activities WHERE id = ?1"));
            select.bind(1, id);
            if (!KV_TRY(select.step())) return ok();  // gone meanwhile
            stored.title = KV_TRY(read_text(select, 0));
            stored.url = KV_TRY(read_optional_text(select, 1));
        }
        bool cut = false;
        ActivityTexts judged{capped(stored.title, cut), std::nullopt};
        if (stored.url) judged.url = capped(*stored.url, cut);
        // What stands in for a row that cannot be cleaned: nothing of its title or address.
        const ActivityCleaning dropped{{"", std::nullopt}, true};
        ActivityCleaning cleaned = dropped;
        if (mode == RowMode::Clean) {
            try {
                cleaned = clean(judged);
            } catch (...) {
                mode = RowMode::Drop;  // the cleaning's own fault: the row is dropped all the same
            }
        }
        if (mode == RowMode::Drop) ++batch.dropped;
        if (cut) {
            ++batch.cut;
            if (!batch.first_cut) batch.first_cut = id;
        }
        if (cleaned.texts == stored) return ok();
        KV_TRY(execute(db_, "UPDATE activities SET window_title = ?2, url = ?3 WHERE id = ?1", id,
                       cleaned.texts.title, cleaned.texts.url));
        ++batch.rewritten;
        // The part cut off was never judged: it may have held a secret.
        if (cleaned.secret_removed || cut) batch.owes_clearing = true;
        return ok();
    };
    return sweep_batch(self(), db_, keys_of(kActivitySweepMarkerKey),
                       "SELECT id FROM activities WHERE id > ?1 ORDER BY id LIMIT ?2", limits,
                       {"activities_fts"}, work);
}

Result<SweepCounts> MemoryStore::sweep_sensitive() {
    SweepCounts counts;
    for (;;) {
        const SweepBatch batch = KV_TRY(sweep_sensitive_batch());
        counts.removed += batch.counts.removed;
        counts.redacted += batch.counts.redacted;
        counts.made_private += batch.counts.made_private;
        if (batch.finished) return counts;
    }
}

Result<int64_t> MemoryStore::sweep_activity_texts(const ActivityTextCleaner& clean) {
    int64_t rewritten = 0;
    for (;;) {
        const SweepBatch batch = KV_TRY(sweep_activity_texts_batch(clean));
        rewritten += batch.rewritten;
        if (batch.finished) return rewritten;
    }
}

}  // namespace kv::store
