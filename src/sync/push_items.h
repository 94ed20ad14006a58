// Which of the user's work records may leave the device for the organisation's server, in
// which form, and what changed since the server was last given them. Reads the store (whose
// lock the caller holds) and nothing else; writes nothing and reaches no network.
// `read_push_plan` reads it as the sync cycle does: on the read connection, the Store lock free.
//
// Candidates, in this order: per memory (id order) the memory, its facts, its tasks; then the
// people, projects and organisations the taken memories name (entity id order); then finished
// work meetings. Every text of an item's payload goes through the secret test. A memory whose
// work began before `syncNotBefore` stays on the device with all that comes from it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/lock.h"
#include "base/result.h"
#include "state/fwd.h"
#include "store/settings.h"
#include "store/store.h"
#include "sync/push_item.h"

namespace kv::sync {

// The plan carries at most this many changed items; the rest wait for a later cycle.
inline constexpr size_t kMaxPushItems = 2000;
// The newest sent memories that new ones are compared with.
inline constexpr int64_t kReferenceMemories = 300;

struct PushInputs {
    std::string default_visibility = "team";
    bool share_memories = true;
    bool share_facts = true;
    bool share_tasks = true;
    bool share_names = true;
    bool share_meetings = true;
    int64_t sync_not_before = 0;  // 0 or less: no limit
    std::string display_name;
    std::string org_id;  // the membership's: only its ledger rows are references
    const store::Settings* settings = nullptr;  // for the scope reasons; defaults when none

    // The inputs the Settings give (the policy's default visibility, the share flags, ...).
    [[nodiscard]] static PushInputs from_settings(const store::Settings& settings,
                                                  std::string org_id);
};

struct PushPlan {
    std::vector<Item> items;
    std::vector<Deletion> deletions;
    uint64_t memories_read = 0;
    uint64_t before_start = 0;
    uint64_t near_duplicates = 0;
    uint64_t unchanged = 0;
    uint64_t withheld = 0;
    uint64_t items_count = 0;
    uint64_t deletions_count = 0;
};

// The keys ("memory:42") the user took back from sharing (settings row `sync_excluded`). A
// failed read, or a row that is not a JSON array of strings, is an error: treating it as
// empty would share everything taken back.
[[nodiscard]] Result<std::set<std::string>> excluded_items(store::Store& store);

[[nodiscard]] uint64_t count_memory_items(const std::vector<Item>& items);

// What a plan read and made on its way, handed to the caller to be freed later: a caller that
// holds the Store lock frees it once the lock is let go.
class PlanScratch {
  public:
    PlanScratch();
    ~PlanScratch();
    PlanScratch(PlanScratch&&) noexcept;
    PlanScratch& operator=(PlanScratch&&) noexcept;
    struct Parts;
    std::unique_ptr<Parts> parts;
};

// The plan, or the first failing store read's text (no partial plan). An unreadable excluded
// list stops it too, and is logged once until it reads again. With `scratch`, what the plan
// read and made goes there instead of being freed at once.
[[nodiscard]] Result<PushPlan> build_push_items(store::Store& store, const PushInputs& inputs,
                                                PlanScratch* scratch = nullptr);

// The plan of the state the database has when it is answered, with the Store lock held: read
// on the read connection while the Store lock is free (state/read_ahead.h), at most
// `kPlanReads` times while writes come between, then under the Store lock. Never call it
// holding the Store lock.
inline constexpr int kPlanReads = 3;
struct HeldPlan {
    Result<PushPlan> plan;
    base::Guard<store::Store> store;
};
[[nodiscard]] HeldPlan read_push_plan(state::AppState& state, const PushInputs& inputs,
                                      PlanScratch* scratch);

}  // namespace kv::sync
