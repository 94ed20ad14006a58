// The user's edit of a memory (Store::update_memory): new title, summary and four lists, the
// memory marked edited and kept, its entity links rebuilt, its vector deleted so that the
// engine embeds it again. One transaction; the vector indexes are forgotten after the commit.
#include "base/unicode.h"
#include "store/columns.h"
#include "store/entity_links.h"
#include "store/memory_card.h"
#include "store/store.h"

namespace kv::store {

Status MemoryStore::update_memory(int64_t memory_id, std::string_view title,
                                  std::string_view summary, const std::vector<std::string>& people,
                                  const std::vector<std::string>& organizations,
                                  const std::vector<std::string>& projects,
                                  const std::vector<std::string>& decisions, int64_t edited_at) {
    Status edited = db_.transaction([&]() -> Status {
        KV_TRY(execute(db_,
                       "UPDATE memories SET title = ?2, summary = ?3, people = ?4, organizations = "
                       "?5, projects = ?6, "
                       "decisions = ?7, edited_at = ?8, keep = 1 WHERE id = ?1",
                       memory_id, base::trim(title), base::trim(summary),
                       string_list_to_json(people), string_list_to_json(organizations),
                       string_list_to_json(projects), string_list_to_json(decisions), edited_at));

        Statement started =
            KV_TRY(db_.prepare("SELECT a.started_at FROM memories m JOIN activities a ON a.id = "
                               "m.activity_id WHERE m.id = ?1"));
        started.bind(1, memory_id);
        KV_TRY(first_row(started));
        const int64_t started_at = KV_TRY(read_int64(started, 0));

        KV_TRY(execute(db_, "DELETE FROM memory_entities WHERE memory_id = ?1", memory_id));
        KV_TRY(link_names(db_, memory_id, "person", people, started_at, Mention::Leave));
        KV_TRY(link_names(db_, memory_id, "org", organizations, started_at, Mention::Leave));
        KV_TRY(link_names(db_, memory_id, "project", projects, started_at, Mention::Leave));

        return execute(db_, "DELETE FROM memory_vectors WHERE memory_id = ?1", memory_id);
    });
    if (!edited) return edited;  // rolled back; the loaded indexes still match the table
    drop_vector_cache();
    return ok();
}

}  // namespace kv::store
