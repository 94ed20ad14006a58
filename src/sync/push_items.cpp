#include "sync/push_items.h"

#include <fmt/format.h>

#include <atomic>
#include <map>

#include "base/log.h"
#include "base/unicode.h"
#include "engine/extracted_tasks.h"
#include "privacy/work_scope.h"
#include "sensitive/private_topics.h"
#include "sensitive/redact.h"
#include "signals/dates.h"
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

std::string item_key(std::string_view kind, int64_t id) { return fmt::format("{}:{}", kind, id); }

// Every text of a payload, one a line: what the secret test reads.
void gather_texts(const Json& value, std::string& out) {
    if (value.is_string()) {
        out += value.get_ref<const std::string&>();
        out += '\n';
    } else if (value.is_structured()) {
        for (const Json& inner : value) gather_texts(inner, out);
    }
}

bool holds_secret(const Json& payload) {
    std::string texts;
    gather_texts(payload, texts);
    return sensitive::contains_secret(texts);
}

Json owner_of(const store::MemoryTaskRow& task, const std::string& display_name) {
    const std::string_view owner = base::trim(task.owner);
    std::string lower(owner);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "me" || lower == "mine") return display_name;
    if (owner.empty() || owner == "theirs" || owner == "unknown")
        return engine::is_commitment_phrase(task.text) ? Json(display_name) : Json(nullptr);
    return std::string(owner);
}

Json memory_payload(const store::SyncMemory& m) {
    Json entities = Json::array();
    for (const auto& e : m.entities) entities.push_back({{"entityId", e.id}, {"kind", e.kind}, {"name", e.name}});
    return {{"kind", m.kind},         {"title", m.title},       {"summary", m.summary},
            {"people", m.people},     {"organisations", m.organisations},
            {"projects", m.projects}, {"decisions", m.decisions}, {"dates", m.dates},
            {"pinned", m.pinned},     {"createdAt", m.created},  {"entities", std::move(entities)}};
}

Item make_item(std::string kind, int64_t id, std::string title, std::string visibility, int64_t created,
               Json payload, std::string reason) {
    std::string hash = content_hash(payload);
    return Item{std::move(kind), id, std::move(title), std::move(visibility), created, std::move(hash),
                std::move(payload), std::move(reason)};
}

struct EntityEntry {
    std::string kind;
    std::string name;
    std::string visibility;
};

std::atomic<bool> excluded_failure_logged{false};

}  // namespace

PushInputs PushInputs::from_settings(const store::Settings& settings, std::string org_id) {
    return PushInputs{
        .default_visibility = settings.capturePolicy ? sync::default_visibility(*settings.capturePolicy) : "team",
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
    if (!row) return fail(fmt::format("the items taken back from sharing could not be read: {}", row.error()));
    std::set<std::string> keys;
    if (!*row) return keys;
    const Json list = Json::parse(**row, nullptr, false);
    if (!list.is_array()) return fail(std::string("the list of items taken back from sharing is not readable"));
    for (const Json& key : list) {
        if (!key.is_string()) return fail(std::string("the list of items taken back from sharing is not readable"));
        keys.insert(key.get<std::string>());
    }
    return keys;
}

uint64_t count_memory_items(const std::vector<Item>& items) {
    uint64_t n = 0;
    for (const Item& item : items) n += item.kind == "memory" ? 1 : 0;
    return n;
}

namespace {

Result<PushPlan> build_plan(store::Store& store, const PushInputs& in) {
    PushPlan plan;
    Result<std::set<std::string>> read_excluded = excluded_items(store);
    if (!read_excluded) {
        if (!excluded_failure_logged.exchange(true)) KV_WARN(kLog, "sync: {}", read_excluded.error());
        return fail(read_excluded.error());
    }
    excluded_failure_logged.store(false);
    const std::set<std::string>& excluded = *read_excluded;
    const store::Settings fallback = store::Settings::defaults();
    const store::Settings& settings = in.settings ? *in.settings : fallback;
    std::string display_name(base::trim(in.display_name));
    if (display_name.empty()) display_name = "me";

    std::vector<store::SyncMemory> memories = KV_TRY(store.memories_for_sync());
    plan.memories_read = memories.size();
    std::vector<Item> candidates;
    std::map<int64_t, EntityEntry> entities;

    for (const store::SyncMemory& m : memories) {
        if (in.sync_not_before > 0 && m.activity_started < in.sync_not_before) {
            ++plan.before_start;
            continue;
        }
        if (excluded.contains(item_key("memory", m.id))) continue;
        Json payload = memory_payload(m);
        if (holds_secret(payload)) {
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
        const std::string source = fmt::format("From a work memory, \"{}\"", m.title);
        if (in.share_memories)
            candidates.push_back(make_item("memory", m.id, m.title, visibility, m.created, std::move(payload),
                                           privacy::scope_reason(settings, m.app_name, m.address)));

        std::vector<store::MemoryFactRow> facts = KV_TRY(store.facts_of_memory(m.id));
        if (in.share_facts)
            for (const auto& f : facts) {
                if (excluded.contains(item_key("fact", f.id))) continue;
                Json fact{{"memoryId", m.id}, {"subject", f.subject}, {"attribute", f.attribute},
                          {"value", f.value},   {"asOf", f.as_of},      {"owner", f.owner},
                          {"stance", f.stance}, {"status", f.status},   {"origin", f.origin}};
                if (holds_secret(fact)) {
                    ++plan.withheld;
                    continue;
                }
                candidates.push_back(make_item("fact", f.id,
                                               fmt::format("{} \u00b7 {} \u00b7 {}", f.subject, f.attribute, f.value),
                                               visibility, f.as_of, std::move(fact), source));
            }

        std::vector<store::MemoryTaskRow> tasks = KV_TRY(store.tasks_of_memory(m.id));
        if (in.share_tasks)
            for (const auto& t : tasks) {
                if (excluded.contains(item_key("task", t.id))) continue;
                if (t.status == "dismissed" || (m.visibility.empty() && sensitive::private_topic(t.text))) {
                    ++plan.withheld;
                    continue;
                }
                const std::optional<signals::FoundDate> due = signals::find_date(t.text, t.created_at);
                Json task{{"memoryId", m.id},
                          {"what", t.text},
                          {"status", t.status},
                          {"createdAt", t.created_at},
                          {"closedAt", t.closed_at ? Json(*t.closed_at) : Json(nullptr)},
                          {"dueAt", due ? Json(due->instant) : Json(nullptr)},
                          {"due", due ? Json(due->day) : Json(nullptr)},
                          {"owner", owner_of(t, display_name)}};
                if (holds_secret(task)) {
                    ++plan.withheld;
                    continue;
                }
                candidates.push_back(make_item("task", t.id, t.text, visibility, t.created_at, std::move(task), source));
            }

        for (const auto& e : m.entities) {
            auto [entry, fresh] = entities.try_emplace(e.id, EntityEntry{e.kind, e.name, visibility});
            if (!fresh) entry->second.visibility = narrower_visibility(entry->second.visibility, visibility);
        }
    }

    if (in.share_names)
        for (auto& [id, e] : entities) {
            const std::string kind = e.kind == "org" ? "organisation" : e.kind == "person" ? "person" : "project";
            if (excluded.contains(item_key(kind, id))) continue;
            Json payload{{"kind", e.kind}, {"name", e.name}};
            if (holds_secret(payload)) {
                ++plan.withheld;
                continue;
            }
            candidates.push_back(make_item(kind, id, e.name, e.visibility, 0, std::move(payload),
                                           "Named in your work memories"));
        }

    std::vector<store::WorkMeeting> meetings = KV_TRY(store.work_meetings_done());
    if (in.share_meetings)
        for (const auto& meeting : meetings) {
            if (in.sync_not_before > 0 && meeting.started_at < in.sync_not_before) continue;
            if (excluded.contains(item_key("meeting_note", meeting.id))) continue;
            Json payload{{"title", meeting.title},
                         {"startedAt", meeting.started_at},
                         {"endedAt", meeting.ended_at ? Json(*meeting.ended_at) : Json(nullptr)},
                         {"notes", meeting.notes},
                         {"attendees", meeting.attendees}};
            if (holds_secret(payload) || sensitive::private_topic(meeting.title + "\n" + meeting.notes)) {
                ++plan.withheld;
                continue;
            }
            candidates.push_back(make_item("meeting_note", meeting.id, meeting.title, in.default_visibility,
                                           meeting.started_at, std::move(payload), "A meeting held in a work app"));
        }

    // What the server holds.
    std::map<std::pair<std::string, int64_t>, store::SyncStateRow> state;
    KnownSet known;
    for (store::SyncStateRow& row : KV_TRY(store.sync_state_rows())) {
        known.insert({row.kind, row.item_id});
        state.emplace(std::pair{row.kind, row.item_id}, std::move(row));
    }
    std::set<int64_t> memory_ids;
    for (const Item& item : candidates)
        if (item.kind == "memory") memory_ids.insert(item.itemId);
    std::vector<TitleSummary> references;
    for (store::SentMemory& sent : KV_TRY(store.recent_sent_memories(in.org_id, kReferenceMemories)))
        if (memory_ids.contains(sent.item_id))
            references.push_back({std::move(sent.title), std::move(sent.summary), sent.item_id});

    const uint64_t before = count_memory_items(candidates);
    candidates = drop_near_duplicates(std::move(candidates), known, std::move(references));
    plan.near_duplicates = before - count_memory_items(candidates);

    std::set<std::pair<std::string, int64_t>> current;
    for (Item& item : candidates) {
        current.insert({item.kind, item.itemId});
        auto held = state.find({item.kind, item.itemId});
        // Unchanged only when the server has this content under this visibility: a narrowing
        // alone must still reach it.
        if (held != state.end() && !held->second.deleted_at && held->second.content_hash == item.hash &&
            held->second.visibility.value_or(item.visibility) == item.visibility) {
            ++plan.unchanged;
            continue;
        }
        if (plan.items.size() >= kMaxPushItems) continue;
        plan.items.push_back(std::move(item));
    }
    for (const auto& [key, row] : state)
        if (!row.deleted_at && !current.contains(key)) plan.deletions.push_back({key.first, key.second});
    plan.items_count = plan.items.size();
    plan.deletions_count = plan.deletions.size();
    return plan;
}

}  // namespace

Result<PushPlan> build_push_items(store::Store& store, const PushInputs& in) {
    // Tens of thousands of small reads: one read transaction for them all.
    return store.db().read_transaction([&] { return build_plan(store, in); });
}

}  // namespace kv::sync
