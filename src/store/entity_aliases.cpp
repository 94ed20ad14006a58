// The aliases under which the user (or the contacts import) knows an entity. The alias is kept
// in the name normal form, so every lookup compares normal forms; its shown form is the alias
// as written, trimmed.
#include "base/unicode.h"
#include "store/columns.h"
#include "store/normal_forms.h"
#include "store/store.h"

namespace kv::store {

Result<std::vector<std::string>> EntityStore::aliases_of(int64_t entity_id) {
    Statement select =
        KV_TRY(db_.prepare("SELECT shown FROM entity_aliases WHERE entity_id = ?1 ORDER BY shown"));
    select.bind(1, entity_id);
    return read_rows<std::string>(select, [](const Statement& row) { return read_text(row, 0); });
}

Result<bool> EntityStore::alias_exists(std::string_view name) {
    Statement select =
        KV_TRY(db_.prepare("SELECT EXISTS(SELECT 1 FROM entity_aliases WHERE alias = ?1)"));
    select.bind(1, normalize_name(name));
    KV_TRY(first_row(select));
    return read_flag(select, 0);
}

Status EntityStore::set_alias(int64_t entity_id, std::string_view alias) {
    const std::string normalized = normalize_name(alias);
    if (base::char_count(normalized) < 2) return ok();
    // Replacing moves an alias that named another entity to this one.
    return execute(
        db_, "INSERT OR REPLACE INTO entity_aliases(alias, entity_id, shown) VALUES (?1, ?2, ?3)",
        normalized, entity_id, base::trim(alias));
}

Status EntityStore::remove_alias(std::string_view alias) {
    return execute(db_, "DELETE FROM entity_aliases WHERE alias = ?1", normalize_name(alias));
}

}  // namespace kv::store
