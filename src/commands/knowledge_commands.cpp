#include "commands/knowledge_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/clock.h"
#include "base/unicode.h"
#include "commands/list_limit.h"
#include "commands/store_words.h"
#include "state/app_state.h"
#include "store/store.h"
#include "sync/sync_request.h"

namespace kv::commands {
namespace {

bool blank(std::string_view text) {
    return base::trim(text).empty();
}

}  // namespace

Result<std::vector<store::Fact>> memory_facts(state::AppState& state, std::vector<int64_t> ids) {
    KV_TRY(check_list_length("ids", ids.size()));
    return base::lock(state.store)->memory_facts(ids);
}

Result<int64_t> add_fact(state::AppState& state, int64_t memory_id, std::string subject,
                         std::string attribute, std::string value) {
    if (blank(subject) || blank(attribute) || blank(value))
        return fail(std::string(kFactPartsNeeded));
    const int64_t now = base::now_ms();
    return base::lock(state.store)->add_user_fact(memory_id, subject, attribute, value, now);
}

Result<int64_t> correct_fact(state::AppState& state, int64_t id, std::string value) {
    if (blank(value)) return fail(std::string(kValueNeeded));
    const int64_t now = base::now_ms();
    return base::lock(state.store)->correct_fact(id, value, now);
}

Status retract_fact(state::AppState& state, int64_t id) {
    return base::lock(state.store)->retract_fact(id);
}

Result<std::vector<store::Fact>> conflicting_facts(state::AppState& state,
                                                   std::optional<uint32_t> limit) {
    return base::lock(state.store)->conflicting_facts(limit.value_or(kDefaultConflictLimit));
}

Result<std::vector<store::UpcomingDate>> upcoming_dates(state::AppState& state,
                                                        std::optional<int64_t> days) {
    const int64_t ahead = std::clamp<int64_t>(days.value_or(kDefaultDaysAhead), 1, kMostDaysAhead);
    const int64_t now = base::now_ms();
    return base::lock(state.store)->upcoming_dates(now, ahead);
}

Result<std::vector<store::Entity>> list_entities(state::AppState& state,
                                                 std::optional<std::string> kind,
                                                 std::optional<std::string> query,
                                                 std::optional<uint32_t> limit) {
    std::optional<std::string_view> of_kind;
    if (kind && !kind->empty()) of_kind = *kind;
    // Names are stored lower-cased in every script; the store's comparison folds A to Z only.
    std::optional<std::string> lowered;
    if (query && !blank(*query)) lowered = base::to_lower(*query);
    std::optional<std::string_view> words;
    if (lowered) words = *lowered;
    const uint32_t wanted = std::min(limit.value_or(kDefaultEntityLimit), kLargestEntityLimit);
    return base::lock(state.store)->find_entities(of_kind, words, wanted);
}

Result<std::vector<store::MemoryCard>> entity_memories(state::AppState& state, int64_t id,
                                                       std::optional<uint32_t> limit) {
    return base::lock(state.store)->entity_cards(id, limit.value_or(kDefaultEntityCardLimit));
}

Result<std::vector<std::string>> aliases_of(state::AppState& state, int64_t entity_id) {
    return base::lock(state.store)->aliases_of(entity_id);
}

Result<std::vector<std::string>> set_alias(state::AppState& state, int64_t entity_id,
                                           std::string alias) {
    KV_TRY(check_text_length("an alias", alias, kLongestName));
    auto store = base::lock(state.store);
    if (Status set = store->set_alias(entity_id, alias); !set) {
        // The alias row names its entity by a foreign key: SQLite's words would be all the
        // caller learns of an id that names nobody.
        if (set.error() == kForeignKeyFailed)
            return fail(
                fmt::format("No person, organisation or project has the id {}.", entity_id));
        return fail(set.error());
    }
    return store->aliases_of(entity_id);
}

Result<std::vector<std::string>> remove_alias(state::AppState& state, int64_t entity_id,
                                              std::string alias) {
    auto store = base::lock(state.store);
    KV_TRY(store->remove_alias(alias));
    return store->aliases_of(entity_id);
}

Result<std::vector<store::Task>> list_tasks(state::AppState& state,
                                            std::optional<std::string> status,
                                            std::optional<uint32_t> limit) {
    const uint32_t wanted = std::min(limit.value_or(kDefaultTaskLimit), kLargestTaskLimit);
    return base::lock(state.store)->tasks_by_status(status.value_or("open"), wanted);
}

Status set_task_status(state::AppState& state, int64_t id, std::string status) {
    const int64_t now = base::now_ms();
    // The sync lock is let go before the Store lock is taken.
    sync::request_sync_soon(now);
    if (status != "open" && status != "done" && status != "dismissed")
        return fail(std::string(kUnknownStatus));
    // An unknown id changes nothing and is no error.
    KV_TRY(base::lock(state.store)->set_task_status(id, status, now));
    return ok();
}

}  // namespace kv::commands
