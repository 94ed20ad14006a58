// Entities (people, organisations, projects), their aliases and profiles, and the graph of
// those that share memories.
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct Entity;
struct EntityGraph;
struct RecurringEntity;

class EntityStore : public StoreArea<EntityStore> {
  public:
    // Entities and aliases (store/entity_queries.cpp, store/entity_context.cpp,
    // store/entity_aliases.cpp). Names are compared in their normal form (store::normalize_name).
    // Entities of the kind (any when none) whose normal form is LIKE "%" + query + "%", the
    // query bound unchanged (so "%" and "_" in it are wildcards, and only ASCII letters compare
    // without case: a caller that promises case-insensitivity lower-cases first); most
    // mentioned first, then latest seen.
    [[nodiscard]] Result<std::vector<Entity>> find_entities(std::optional<std::string_view> kind,
                                                            std::optional<std::string_view> query,
                                                            uint32_t limit);
    [[nodiscard]] Result<std::optional<Entity>> entity_by_alias(std::string_view name);
    [[nodiscard]] Result<std::optional<int64_t>> person_by_name(std::string_view name);
    // kNoRows for an unknown id.
    [[nodiscard]] Result<Entity> entity_by_id(int64_t id);
    // The stored profile while it is current (written no earlier than the latest sighting, and
    // not empty); kNoRows for an unknown id.
    [[nodiscard]] Result<std::optional<std::string>> entity_profile(int64_t id);
    // Stores the written profile and when it was written (store/entity_profile_writes.cpp); an
    // unknown id changes nothing.
    [[nodiscard]] Status set_entity_profile(int64_t id, std::string_view profile,
                                            int64_t written_at);
    // The entities that the words (3 characters or more) of a free text name, by their name or
    // as a whole alias; most mentioned first, found order among equals; at most `limit`. The
    // words are taken as a search takes them (each once, lower-cased, the first
    // kMostQueryTerms), and the lookups stop at the search's time bound with its sentence
    // (store/time_bound.h). Callers run it on a search connection (state::search_store).
    [[nodiscard]] Result<std::vector<Entity>> entities_in_text(std::string_view text,
                                                               uint32_t limit);
    // Entities named in kept memories since `since` on at least `min_days` local days (each
    // instant's own local day): most days first, then most memories.
    [[nodiscard]] Result<std::vector<RecurringEntity>> recurring_entities(int64_t since,
                                                                          int64_t min_days,
                                                                          uint32_t limit);
    // At most 8 entities of the kind named by memories whose activity started at `since` or
    // later, each with the number of those memories as its mentions.
    [[nodiscard]] Result<std::vector<Entity>> top_entities_since(std::string_view kind,
                                                                 int64_t since);
    // The question with the full names it stands for appended: an alias's entity, or the one
    // person (mentioned twice or more) whose name starts with a first name of the question.
    // The words are taken as a search takes them (each once, the first kMostQueryTerms), and
    // the lookups stop at the search's time bound with its sentence (store/time_bound.h).
    [[nodiscard]] Result<std::string> resolve_person_name(std::string_view question);
    // The text by which the entity is cited: kind, name, mentions, the entities it appears
    // with, and its `recent` newest memory cards. kNoRows for an unknown id.
    [[nodiscard]] Result<std::string> entity_context(int64_t entity_id, uint32_t recent);
    // The shown forms of the entity's aliases, in byte order.
    [[nodiscard]] Result<std::vector<std::string>> aliases_of(int64_t entity_id);
    [[nodiscard]] Result<bool> alias_exists(std::string_view name);
    // Makes the alias name the entity (moving it from another one). An alias whose normal form
    // is shorter than two characters writes nothing; an unknown entity is the foreign-key error.
    [[nodiscard]] Status set_alias(int64_t entity_id, std::string_view alias);
    [[nodiscard]] Status remove_alias(std::string_view alias);

    // The entity graph (store/entity_graph.cpp): the `limit` most mentioned entities with at
    // least `min_mentions`, and the pairs of them that share memories, weighted by how many.
    [[nodiscard]] Result<EntityGraph> entity_graph(uint32_t limit, int64_t min_mentions);
};

}  // namespace kv::store
