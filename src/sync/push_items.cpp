#include "sync/push_items.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "privacy/work_scope.h"
#include "sensitive/private_topics.h"
#include "sensitive/redact.h"
#include "signals/dates.h"
#include "state/read_ahead.h"
#include "store/commitment_phrase.h"
#include "store/facts.h"
#include "store/knowledge_records.h"
#include "store/meetings.h"
#include "store/memory_sync.h"
#include "store/sync_records.h"
#include "sync/visibility.h"

namespace kv::sync {
namespace {

using Json = nlohmann::json;
constexpr std::string_view kLog = "kovalune_desktop_lib::sync";
constexpr std::string_view kExcludedRow = "sync_excluded";

std::string item_key(std::string_view kind, int64_t id) {
    return fmt::format("{}:{}", kind, id);
}

void owner_of(PayloadWriter& w, const store::MemoryTaskRow& task, const std::string& display_name) {
    const std::string_view owner = base::trim(task.owner);
    std::string lower(owner);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "me" || lower == "mine") {
        w.string(display_name);
    } else if (owner.empty() || owner == "theirs" || owner == "unknown") {
        if (store::is_commitment_phrase(task.text)) {
            w.string(display_name);
        } else {
            w.null();
        }
    } else {
        w.string(owner);
    }
}

// The payloads, written straight as their text (keys in ascending byte order).
void memory_payload(PayloadWriter& w, const store::SyncMemory& m) {
    w.begin_object().key("createdAt").integer(m.created).key("dates").strings(m.dates);
    w.key("decisions").strings(m.decisions).key("entities").begin_array();
    for (const auto& e : m.entities)
        w.begin_object()
            .key("entityId")
            .integer(e.id)
            .key("kind")
            .string(e.kind)
            .key("name")
            .string(e.name)
            .end_object();
    w.end_array().key("kind").string(m.kind).key("organisations").strings(m.organisations);
    w.key("people")
        .strings(m.people)
        .key("pinned")
        .boolean(m.pinned)
        .key("projects")
        .strings(m.projects);
    w.key("summary").string(m.summary).key("title").string(m.title).end_object();
}

void fact_payload(PayloadWriter& w, int64_t memory_id, const store::MemoryFactRow& f) {
    w.begin_object().key("asOf").integer(f.as_of).key("attribute").string(f.attribute);
    w.key("memoryId")
        .integer(memory_id)
        .key("origin")
        .string(f.origin)
        .key("owner")
        .string(f.owner);
    w.key("stance").string(f.stance).key("status").string(f.status).key("subject").string(
        f.subject);
    w.key("value").string(f.value).end_object();
}

void task_payload(PayloadWriter& w, int64_t memory_id, const store::MemoryTaskRow& t,
                  const std::optional<signals::FoundDate>& due, const std::string& display_name) {
    w.begin_object()
        .key("closedAt")
        .optional_integer(t.closed_at)
        .key("createdAt")
        .integer(t.created_at);
    w.key("due");
    if (due) {
        w.string(due->day);
    } else {
        w.null();
    }
    w.key("dueAt").optional_integer(due ? std::optional<int64_t>(due->instant) : std::nullopt);
    w.key("memoryId").integer(memory_id).key("owner");
    owner_of(w, t, display_name);
    w.key("status").string(t.status).key("what").string(t.text).end_object();
}

// What a record's payload answers, kept from one plan to the next: a plan rebuilt every cycle
// reads mostly the same records, whose secret test and hash give the same answers again. Kept
// by the record's key with the payload's text and the texts gathered while writing it; an
// answer is reused only while both are the same, else made again. Only the records the last
// plan read are kept, so the memo never outgrows one plan.
struct PayloadAnswers {
    std::string text;
    std::string gathered;
    bool secret = false;
    std::string hash;   // text_hash of the text, once the payload became a candidate
    uint64_t plan = 0;  // the last plan that read the record
};

class PayloadMemo {
  public:
    PayloadAnswers& of(std::string_view kind, int64_t id, const PayloadWriter& payload) {
        auto [found, fresh] = records_.try_emplace(ItemKey{std::string(kind), id});
        PayloadAnswers& answers = found->second;
        answers.plan = plan_;
        if (fresh || answers.text != payload.text()) {
            answers.text = payload.text();
            answers.hash.clear();
        } else if (answers.gathered == payload.gathered()) {
            return answers;
        }
        answers.gathered = payload.gathered();
        answers.secret = sensitive::contains_secret(answers.gathered);
        return answers;
    }
    static const std::string& hash(PayloadAnswers& answers) {
        if (answers.hash.empty()) answers.hash = text_hash(answers.text);
        return answers.hash;
    }
    // After a plan: the records it did not read go.
    void end_plan() {
        std::erase_if(records_, [&](const auto& entry) { return entry.second.plan != plan_; });
        ++plan_;
    }

  private:
    std::unordered_map<ItemKey, PayloadAnswers, ItemKeyHash> records_;
    uint64_t plan_ = 1;
};

base::Guarded<PayloadMemo>& plan_memo() {
    static auto* memo = new base::Guarded<PayloadMemo>();
    return *memo;
}

// A candidate before it is known to go out: its payload kept as text, the JSON value made only
// for the items that enter the plan.
struct Candidate {
    Item item;                         // payload null until then
    std::string text;                  // payload_text
    std::optional<int64_t> memory_id;  // the memory a memory, fact or task item comes from
};

Candidate make_candidate(PayloadAnswers& answers, std::string kind, int64_t id, std::string title,
                         std::string visibility, int64_t created, PayloadWriter& payload,
                         std::string reason, std::optional<int64_t> memory_id) {
    std::string hash = PayloadMemo::hash(answers);
    return Candidate{Item{std::move(kind), id, std::move(title), std::move(visibility), created,
                          std::move(hash), nullptr, std::move(reason)},
                     payload.take_text(), memory_id};
}

// A memory that goes on, under its visibility, with its own item.
struct Going {
    const store::SyncMemory* memory;
    std::string visibility;
    std::optional<Candidate> item;
};

// A row of what the server holds.
struct Held {
    store::SyncStateRow row;
    bool current = false;  // a candidate of this plan has its key
};

struct EntityEntry {
    std::string kind;
    std::string name;
    std::string visibility;
};

std::atomic<bool> excluded_failure_logged{false};

}  // namespace

PushInputs PushInputs::from_settings(const store::Settings& settings, std::string org_id) {
    return PushInputs{
        .default_visibility =
            settings.capturePolicy ? sync::default_visibility(*settings.capturePolicy) : "team",
        .share_memories = settings.shareMemories,
        .share_facts = settings.shareFacts,
        .share_tasks = settings.shareTasks,
        .share_names = settings.shareNames,
        .share_meetings = settings.shareMeetings,
        .sync_not_before = settings.syncNotBefore,
        .display_name = settings.displayName,
        .org_id = std::move(org_id),
        .settings = &settings,
    };
}

Result<std::set<std::string>> excluded_items(store::Store& store) {
    auto row = store.setting(kExcludedRow);
    if (!row)
        return fail(
            fmt::format("the items taken back from sharing could not be read: {}", row.error()));
    std::set<std::string> keys;
    if (!*row) return keys;
    const Json list = Json::parse(**row, nullptr, false);
    if (!list.is_array())
        return fail(std::string("the list of items taken back from sharing is not readable"));
    for (const Json& key : list) {
        if (!key.is_string())
            return fail(std::string("the list of items taken back from sharing is not readable"));
        keys.insert(key.get<std::string>());
    }
    return keys;
}

uint64_t count_memory_items(const std::vector<Item>& items) {
    uint64_t n = 0;
    for (const Item& item : items) n += item.kind == "memory" ? 1 : 0;
    return n;
}

struct PlanScratch::Parts {
    std::vector<store::SyncMemory> memories;
    std::vector<store::MemoryFactRow> facts;
    std::vector<store::SyncTask> tasks;
    std::vector<Going> going;
    std::vector<Candidate> candidates;
    std::vector<store::SyncStateRow> held_rows;
    std::unordered_map<ItemKey, Held, ItemKeyHash> state;
    std::vector<TitleSummary> memory_pairs, references;
};

namespace {

Result<PushPlan> build_plan(store::Store& store, const PushInputs& in, PayloadMemo& memo,
                            PlanScratch* scratch) {
    PushPlan plan;
    Result<std::set<std::string>> read_excluded = excluded_items(store);
    if (!read_excluded) {
        if (!excluded_failure_logged.exchange(true))
            KV_WARN(kLog, "sync: {}", read_excluded.error());
        return fail(read_excluded.error());
    }
    excluded_failure_logged.store(false);
    const std::set<std::string>& excluded = *read_excluded;
    std::optional<store::Settings> fallback;
    if (!in.settings) fallback = store::Settings::defaults();
    const store::Settings& settings = in.settings ? *in.settings : *fallback;
    std::string display_name(base::trim(in.display_name));
    if (display_name.empty()) display_name = "me";

    std::vector<store::SyncMemory> memories = KV_TRY(store.memories_for_sync());
    plan.memories_read = memories.size();
    // The facts and tasks of all these memories, walked beside them (both in memory id order).
    std::vector<store::MemoryFactRow> all_facts = KV_TRY(store.facts_for_sync());
    std::vector<store::SyncTask> all_tasks = KV_TRY(store.tasks_for_sync());
    size_t next_fact = 0, next_task = 0;
    std::vector<Candidate> candidates;
    std::vector<TitleSummary> memory_pairs;  // the memory candidates' (title, summary), in order
    std::map<int64_t, EntityEntry> entities;

    // First the memories themselves: those that go on, under which visibility, with their items.
    std::vector<Going> going;
    going.reserve(memories.size());
    for (const store::SyncMemory& m : memories) {
        if (in.sync_not_before > 0 && m.activity_started < in.sync_not_before) {
            ++plan.before_start;
            continue;
        }
        if (excluded.contains(item_key("memory", m.id))) continue;
        PayloadWriter payload;
        memory_payload(payload, m);
        PayloadAnswers& answers = memo.of("memory", m.id, payload);
        if (answers.secret) {
            ++plan.withheld;
            continue;
        }
        std::string visibility = m.visibility;
        if (visibility.empty()) {
            std::vector<std::string> texts{m.title, m.summary};
            texts.insert(texts.end(), m.decisions.begin(), m.decisions.end());
            if (sensitive::visibility_for(texts) == sensitive::kPrivateVisibility) {
                ++plan.withheld;
                continue;
            }
            visibility = in.default_visibility;
        }
        Going g{&m, std::move(visibility), std::nullopt};
        if (in.share_memories) {
            g.item =
                make_candidate(answers, "memory", m.id, m.title, g.visibility, m.created, payload,
                               privacy::scope_reason(settings, m.app_name, m.address), m.id);
            memory_pairs.push_back({m.title, m.summary, m.id});
        }
        going.push_back(std::move(g));
    }

    // What the server holds, and the memories it was sent last.
    std::vector<store::SyncStateRow> held_rows = KV_TRY(store.sync_state_rows());
    KnownSet known;  // of the memories only: the near-duplicate filter asks of nothing else
    for (const store::SyncStateRow& row : held_rows)
        if (row.kind == "memory") known.insert({row.kind, row.item_id});
    std::set<int64_t> memory_ids;
    for (const TitleSummary& pair : memory_pairs) memory_ids.insert(pair.memory_id);
    std::vector<TitleSummary> references;
    for (store::SentMemory& sent :
         KV_TRY(store.recent_sent_memories(in.org_id, kReferenceMemories)))
        if (memory_ids.contains(sent.item_id))
            references.push_back({std::move(sent.title), std::move(sent.summary), sent.item_id});

    // The near-duplicate filter needs only the memories' texts: it runs beside the making of
    // the other items (a thread the system will not start leaves it to this one). A held-back
    // memory takes its facts and tasks with it; the entity items stay.
    std::set<int64_t> dropped;
    std::exception_ptr filter_failed;
    {
        auto filter = [&] {
            try {
                dropped = near_duplicate_memories(memory_pairs, known, references);
            } catch (...) {
                filter_failed = std::current_exception();
            }
        };
        std::jthread beside;
        try {
            beside = std::jthread(filter);
        } catch (const std::system_error&) {
            filter();
        }

        for (Going& g : going) {
            const store::SyncMemory& m = *g.memory;
            const std::string& visibility = g.visibility;
            const std::string source = fmt::format("From a work memory, \"{}\"", m.title);
            if (g.item) candidates.push_back(std::move(*g.item));

            while (next_fact < all_facts.size() && all_facts[next_fact].memory_id < m.id)
                ++next_fact;
            if (in.share_facts)
                for (; next_fact < all_facts.size() && all_facts[next_fact].memory_id == m.id;
                     ++next_fact) {
                    const store::MemoryFactRow& f = all_facts[next_fact];
                    if (excluded.contains(item_key("fact", f.id))) continue;
                    PayloadWriter fact;
                    fact_payload(fact, m.id, f);
                    PayloadAnswers& fact_answers = memo.of("fact", f.id, fact);
                    if (fact_answers.secret) {
                        ++plan.withheld;
                        continue;
                    }
                    candidates.push_back(make_candidate(
                        fact_answers, "fact", f.id,
                        fmt::format("{} \u00b7 {} \u00b7 {}", f.subject, f.attribute, f.value),
                        visibility, f.as_of, fact, source, m.id));
                }

            while (next_task < all_tasks.size() && all_tasks[next_task].memory_id < m.id)
                ++next_task;
            if (in.share_tasks)
                for (; next_task < all_tasks.size() && all_tasks[next_task].memory_id == m.id;
                     ++next_task) {
                    const store::MemoryTaskRow& t = all_tasks[next_task].task;
                    if (excluded.contains(item_key("task", t.id))) continue;
                    if (t.status == "dismissed" ||
                        (m.visibility.empty() && sensitive::private_topic(t.text))) {
                        ++plan.withheld;
                        continue;
                    }
                    const std::optional<signals::FoundDate> due =
                        signals::find_date(t.text, t.created_at);
                    PayloadWriter task;
                    task_payload(task, m.id, t, due, display_name);
                    PayloadAnswers& task_answers = memo.of("task", t.id, task);
                    if (task_answers.secret) {
                        ++plan.withheld;
                        continue;
                    }
                    candidates.push_back(make_candidate(task_answers, "task", t.id, t.text,
                                                        visibility, t.created_at, task, source,
                                                        m.id));
                }

            for (const auto& e : m.entities) {
                auto [entry, fresh] =
                    entities.try_emplace(e.id, EntityEntry{e.kind, e.name, visibility});
                if (!fresh)
                    entry->second.visibility =
                        narrower_visibility(entry->second.visibility, visibility);
            }
        }

        if (in.share_names)
            for (auto& [id, e] : entities) {
                const std::string kind = e.kind == "org"      ? "organisation"
                                         : e.kind == "person" ? "person"
                                                              : "project";
                if (excluded.contains(item_key(kind, id))) continue;
                PayloadWriter payload;
                payload.begin_object()
                    .key("kind")
                    .string(e.kind)
                    .key("name")
                    .string(e.name)
                    .end_object();
                PayloadAnswers& answers = memo.of(kind, id, payload);
                if (answers.secret) {
                    ++plan.withheld;
                    continue;
                }
                candidates.push_back(make_candidate(answers, kind, id, e.name, e.visibility, 0,
                                                    payload, "Named in your work memories",
                                                    std::nullopt));
            }

        std::vector<store::WorkMeeting> meetings = KV_TRY(store.work_meetings_done());
        if (in.share_meetings)
            for (const auto& meeting : meetings) {
                if (in.sync_not_before > 0 && meeting.started_at < in.sync_not_before) continue;
                if (excluded.contains(item_key("meeting_note", meeting.id))) continue;
                PayloadWriter payload;
                payload.begin_object().key("attendees").strings(meeting.attendees);
                payload.key("endedAt")
                    .optional_integer(meeting.ended_at)
                    .key("notes")
                    .string(meeting.notes);
                payload.key("startedAt")
                    .integer(meeting.started_at)
                    .key("title")
                    .string(meeting.title)
                    .end_object();
                PayloadAnswers& answers = memo.of("meeting_note", meeting.id, payload);
                if (answers.secret ||
                    sensitive::private_topic(meeting.title + "\n" + meeting.notes)) {
                    ++plan.withheld;
                    continue;
                }
                candidates.push_back(make_candidate(
                    answers, "meeting_note", meeting.id, meeting.title, in.default_visibility,
                    meeting.started_at, payload, "A meeting held in a work app", std::nullopt));
            }
    }
    if (filter_failed) std::rethrow_exception(filter_failed);

    std::unordered_map<ItemKey, Held, ItemKeyHash> state;
    state.reserve(held_rows.size());
    for (store::SyncStateRow& row : held_rows) {
        ItemKey key{row.kind, row.item_id};
        state.emplace(std::move(key), Held{std::move(row)});
    }
    plan.near_duplicates = dropped.size();

    for (Candidate& candidate : candidates) {
        Item& item = candidate.item;
        if (candidate.memory_id && dropped.contains(*candidate.memory_id)) continue;
        auto held = state.find(ItemKey{item.kind, item.itemId});
        if (held != state.end()) held->second.current = true;
        // Unchanged only when the server has this content under this visibility: a narrowing
        // alone must still reach it.
        if (held != state.end() && !held->second.row.deleted_at &&
            held->second.row.content_hash == item.hash &&
            held->second.row.visibility.value_or(item.visibility) == item.visibility) {
            ++plan.unchanged;
            continue;
        }
        if (plan.items.size() >= kMaxPushItems) continue;
        item.payload = Json::parse(candidate.text);
        plan.items.push_back(std::move(item));
    }
    // The deletions in key order.
    std::vector<const ItemKey*> gone;
    for (const auto& [key, held] : state)
        if (!held.row.deleted_at && !held.current) gone.push_back(&key);
    std::sort(gone.begin(), gone.end(), [](const ItemKey* a, const ItemKey* b) { return *a < *b; });
    for (const ItemKey* key : gone) plan.deletions.push_back({key->first, key->second});
    plan.items_count = plan.items.size();
    plan.deletions_count = plan.deletions.size();
    if (scratch) {
        PlanScratch::Parts& parts = *scratch->parts;
        parts.memories = std::move(memories);
        parts.facts = std::move(all_facts);
        parts.tasks = std::move(all_tasks);
        parts.going = std::move(going);
        parts.candidates = std::move(candidates);
        parts.held_rows = std::move(held_rows);
        parts.state = std::move(state);
        parts.memory_pairs = std::move(memory_pairs);
        parts.references = std::move(references);
    }
    return plan;
}

}  // namespace

PlanScratch::PlanScratch() : parts(std::make_unique<Parts>()) {}
PlanScratch::~PlanScratch() = default;
PlanScratch::PlanScratch(PlanScratch&&) noexcept = default;
PlanScratch& PlanScratch::operator=(PlanScratch&&) noexcept = default;

Result<PushPlan> build_push_items(store::Store& store, const PushInputs& in, PlanScratch* scratch) {
    // Tens of thousands of small reads: one read transaction for them all.
    auto memo = base::lock(plan_memo());
    Result<PushPlan> plan =
        store.db().read_transaction([&] { return build_plan(store, in, *memo, scratch); });
    memo->end_plan();
    return plan;
}

HeldPlan read_push_plan(state::AppState& state, const PushInputs& inputs, PlanScratch* scratch) {
    auto plan_read = [&](store::Store& reader) {
        return build_push_items(reader, inputs, scratch);
    };
    std::optional<state::ReadAhead<Result<PushPlan>>> ahead;
    for (int read = 1; read <= kPlanReads; ++read) {
        ahead.reset();  // the Store lock of the read before
        ahead.emplace(state::read_ahead(state, plan_read));
        if (ahead->current && ahead->read) break;
    }
    // A read that failed on the read connection is made again too.
    if (!ahead->current || !ahead->read)
        ahead->read = build_push_items(*ahead->store, inputs, scratch);
    return HeldPlan{std::move(ahead->read), std::move(ahead->store)};
}

}  // namespace kv::sync
