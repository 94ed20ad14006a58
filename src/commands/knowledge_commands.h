// Bodies of the commands over what the memory engine extracted: facts (a memory's facts, the
// user's own facts, corrections and retractions, the facts that disagree, the dates ahead),
// people, organisations and projects (listings, their memories, aliases), and tasks.
//
// Command tasks, any thread of the async run time. Each body holds the Store lock for its store
// calls only; a change that checks what it changes (a fact still active, a task still there)
// checks and writes in one hold. None emits an event or wakes the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "state/fwd.h"
#include "store/fact_dates.h"
#include "store/facts.h"
#include "store/knowledge_records.h"
#include "store/memory_card.h"

namespace kv::commands {

inline constexpr uint32_t kDefaultConflictLimit = 50;
inline constexpr int64_t kDefaultDaysAhead = 30;
inline constexpr int64_t kMostDaysAhead = 365;
inline constexpr uint32_t kDefaultEntityLimit = 100;
inline constexpr uint32_t kLargestEntityLimit = 1000;
inline constexpr uint32_t kDefaultEntityCardLimit = 50;
inline constexpr uint32_t kDefaultTaskLimit = 200;
inline constexpr uint32_t kLargestTaskLimit = 1000;

inline constexpr std::string_view kFactPartsNeeded = "Subject, attribute and value are all needed";
inline constexpr std::string_view kValueNeeded = "Enter the correct value";
inline constexpr std::string_view kUnknownStatus = "unknown status";

// Facts. A change of a fact that is gone or no longer active answers store::kFactChanged and
// changes nothing.
[[nodiscard]] Result<std::vector<store::Fact>> memory_facts(state::AppState& state,
                                                            std::vector<int64_t> ids);
[[nodiscard]] Result<int64_t> add_fact(state::AppState& state, int64_t memory_id,
                                       std::string subject, std::string attribute,
                                       std::string value);
[[nodiscard]] Result<int64_t> correct_fact(state::AppState& state, int64_t id, std::string value);
[[nodiscard]] Status retract_fact(state::AppState& state, int64_t id);
[[nodiscard]] Result<std::vector<store::Fact>> conflicting_facts(state::AppState& state,
                                                                 std::optional<uint32_t> limit);
// `days` absent: 30; else clamped to 1..365.
[[nodiscard]] Result<std::vector<store::UpcomingDate>> upcoming_dates(state::AppState& state,
                                                                      std::optional<int64_t> days);

// Entities and aliases. list_entities: a kind only when not empty; a query only when not blank,
// then lower-cased (every letter) as given.
[[nodiscard]] Result<std::vector<store::Entity>> list_entities(state::AppState& state,
                                                               std::optional<std::string> kind,
                                                               std::optional<std::string> query,
                                                               std::optional<uint32_t> limit);
[[nodiscard]] Result<std::vector<store::MemoryCard>> entity_memories(state::AppState& state,
                                                                     int64_t id,
                                                                     std::optional<uint32_t> limit);
[[nodiscard]] Result<std::vector<std::string>> aliases_of(state::AppState& state,
                                                          int64_t entity_id);
// Both answer the entity's aliases afterwards.
[[nodiscard]] Result<std::vector<std::string>> set_alias(state::AppState& state, int64_t entity_id,
                                                         std::string alias);
[[nodiscard]] Result<std::vector<std::string>> remove_alias(state::AppState& state,
                                                            int64_t entity_id, std::string alias);

// Tasks. set_task_status brings the organisation sync forward first, whatever the status; then
// only "open", "done" and "dismissed" pass; a task that is gone changes nothing and is no error.
[[nodiscard]] Result<std::vector<store::Task>> list_tasks(state::AppState& state,
                                                          std::optional<std::string> status,
                                                          std::optional<uint32_t> limit);
[[nodiscard]] Status set_task_status(state::AppState& state, int64_t id, std::string status);

}  // namespace kv::commands
