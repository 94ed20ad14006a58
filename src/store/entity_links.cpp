#include "store/entity_links.h"

#include "base/unicode.h"
#include "store/columns.h"
#include "store/normal_forms.h"

namespace kv::store {

Result<int64_t> entity_id(Connection& db, std::string_view kind, std::string_view normalized) {
    Statement select =
        KV_TRY(db.prepare("SELECT id FROM entities WHERE kind = ?1 AND normalized = ?2"));
    select.bind_all(kind, normalized);
    KV_TRY(first_row(select));
    return read_int64(select, 0);
}

Status link_names(Connection& db, int64_t memory_id, std::string_view kind,
                  const std::vector<std::string>& names, int64_t seen_at, Mention mention) {
    Statement upsert = KV_TRY(
        db.prepare(mention == Mention::Count
                       ? "INSERT INTO entities(kind, name, normalized, first_seen, last_seen, "
                         "mentions) VALUES (?1, ?2, ?3, ?4, ?4, 1) "
                         "ON CONFLICT(kind, normalized) DO UPDATE SET mentions = mentions + 1, "
                         "last_seen = MAX(last_seen, excluded.last_seen), first_seen = "
                         "MIN(first_seen, excluded.first_seen)"
                       : "INSERT INTO entities(kind, name, normalized, first_seen, last_seen, "
                         "mentions) VALUES (?1, ?2, ?3, ?4, ?4, 1) "
                         "ON CONFLICT(kind, normalized) DO UPDATE SET last_seen = MAX(last_seen, "
                         "excluded.last_seen), "
                         "first_seen = MIN(first_seen, excluded.first_seen)"));
    Statement link = KV_TRY(
        db.prepare("INSERT OR IGNORE INTO memory_entities(memory_id, entity_id) VALUES (?1, ?2)"));
    for (const std::string& name : names) {
        const std::string normalized = normalize_name(name);
        if (base::char_count(normalized) < 2) continue;
        upsert.reset();
        upsert.bind_all(kind, base::trim(name), normalized, seen_at);
        KV_TRY(upsert.run());
        const int64_t id = KV_TRY(entity_id(db, kind, normalized));
        link.reset();
        link.bind_all(memory_id, id);
        KV_TRY(link.run());
    }
    return ok();
}

}  // namespace kv::store
