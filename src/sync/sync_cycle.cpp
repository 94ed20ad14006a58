#include "sync/sync_cycle.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/log.h"
#include "base/schedule.h"
#include "base/unicode.h"
#include "privacy/work_scope.h"
#include "state/app_state.h"
#include "store/knowledge_records.h"
#include "store/memory_queries.h"
#include "store/outbox_entry.h"
#include "store/sync_records.h"
#include "sync/decimal.h"
#include "sync/due_entries.h"
#include "sync/org_head.h"
#include "sync/outbox_body.h"
#include "sync/outbox_filter.h"
#include "sync/policy_code.h"
#include "sync/push_items.h"
#include "sync/sync_status.h"

namespace kv::sync {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::sync";
constexpr int64_t kRescopeWindowMs = 7'776'000'000;
// An entry the server's answer left out waits as after a failure, with this text.
constexpr std::string_view kNotAnswered = "The organisation's server did not answer for this item.";

using Key = OutboxKey;
using Failure = std::unexpected<CycleFailure>;

CycleFailure failure_of(Error error) {
    return CycleFailure{error, {}, error};
}

Failure failed(Error error) {
    return Failure(failure_of(std::move(error)));
}

// The organisation's current policy, applied when it is new and not older than the one held.
std::optional<CycleFailure> apply_policy(state::AppState& state, const CycleInputs& in) {
    auto code = in.server->policy(in.seat.serverUrl, in.seat_code);
    if (!code || !*code) return std::nullopt;
    auto policy = read_policy_code(**code, in.seat);
    if (!policy) {
        KV_WARN(kLog, "sync: the server's policy was refused: {}", policy.error());
        return std::nullopt;
    }
    std::optional<store::Settings> changed;
    {
        auto settings = base::lock(state.settings);
        if (settings->capturePolicy && *settings->capturePolicy == *policy) return std::nullopt;
        if (Status newer = not_older(settings->capturePolicy, *policy); !newer) {
            KV_WARN(kLog, "sync: the server's policy was refused: {}", newer.error());
            return std::nullopt;
        }
        settings->capturePolicy = *policy;
        changed = *settings;
    }
    auto store = base::lock(state.store);
    if (Status saved = store->save_settings(*changed); !saved) return failure_of(saved.error());
    (void)store->rescope_activities(in.now - kRescopeWindowMs, privacy::scope_rule(*changed));
    return std::nullopt;
}

// The count of the stored head marker: its second field, 0 when there is none to read.
int64_t stored_head_count(store::Store& store) {
    auto row = store.setting(kHeadKey);
    if (!row || !*row) return 0;
    const std::string& text = **row;
    const size_t first = text.find('|');
    if (first == std::string::npos) return 0;
    const size_t second = text.find('|', first + 1);
    const std::string_view field = std::string_view(text).substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    return parse_signed_decimal(field).value_or(0);
}

store::OutboxEntry new_entry(std::string kind, int64_t id, std::string op, std::string hash,
                             std::string body, std::string reason, int64_t now) {
    return store::OutboxEntry{.kind = std::move(kind),
                              .item_id = id,
                              .op = std::move(op),
                              .hash = std::move(hash),
                              .attempts = 0,
                              .next_at = now,
                              .last_error = {},
                              .body = std::move(body),
                              .reason = std::move(reason),
                              .enqueued_at = now};
}

// The outbox made from the plan: an unchanged item or deletion keeps its entry as it was.
std::vector<store::OutboxEntry> rebuilt_outbox(std::vector<store::OutboxEntry> old,
                                               const PushPlan& plan, int64_t now) {
    std::map<Key, store::OutboxEntry> index;
    for (store::OutboxEntry& e : old) {
        Key k = outbox_key(e);
        index.emplace(std::move(k), std::move(e));
    }
    std::vector<store::OutboxEntry> next;
    next.reserve(plan.items.size() + plan.deletions.size());
    auto carry = [&](const Key& key, const std::string& hash) -> bool {
        auto found = index.find(key);
        if (found == index.end()) return false;
        store::OutboxEntry entry = std::move(found->second);
        index.erase(found);
        if (entry.hash != hash) return false;
        next.push_back(std::move(entry));
        return true;
    };
    for (const Item& item : plan.items)
        if (!carry({item.kind, item.itemId, "upsert"}, item.hash))
            next.push_back(new_entry(item.kind, item.itemId, "upsert", item.hash, item_body(item),
                                     item.reason, now));
    for (const Deletion& gone : plan.deletions) {
        const std::string hash = content_hash(deletion_json(gone));
        if (!carry({gone.kind, gone.itemId, "delete"}, hash))
            next.push_back(
                new_entry(gone.kind, gone.itemId, "delete", hash, deletion_body(gone), {}, now));
    }
    return next;
}

// The line of a rebuild that leaves nothing due; the first rule that holds.
std::string idle_line(store::Store& store, const PushPlan& plan, const store::Settings& s,
                      size_t queued) {
    const bool nothing = plan.items.empty() && plan.deletions.empty();
    if (queued > 0) return fmt::format("sync: push 0, {} queued, waiting out a retry", queued);
    if (nothing && plan.near_duplicates > 0)
        return fmt::format("sync: push 0, {} near-duplicates kept on this computer, {} unchanged",
                           plan.near_duplicates, plan.unchanged);
    if (!s.shareMemories && !s.shareFacts && !s.shareTasks && !s.shareNames && !s.shareMeetings)
        return "sync: push 0, sharing is off";
    if (nothing && plan.before_start > 0 && plan.before_start >= plan.memories_read)
        return fmt::format(
            "sync: push 0, {} work memories are from before the join and stay on this computer",
            plan.before_start);
    if (!nothing || plan.memories_read > 0)
        return plan.unchanged > 0
                   ? fmt::format("sync: push 0, nothing new, {} already sent", plan.unchanged)
                   : std::string("sync: push 0, nothing eligible to send");
    const store::ShareCounts counts = store.share_counts().value_or(store::ShareCounts{});
    if (counts.personal != 0 || counts.not_kept != 0 || counts.private_ != 0)
        return fmt::format(
            "sync: push 0, no kept work memory is eligible, {} personal, {} not kept, {} private",
            counts.personal, counts.not_kept, counts.private_);
    return "sync: push 0, no memories to send";
}

std::optional<int64_t> earliest_next(const std::vector<store::OutboxEntry>& entries) {
    std::optional<int64_t> earliest;
    for (const store::OutboxEntry& e : entries)
        earliest = std::min(earliest.value_or(e.next_at), e.next_at);
    return earliest;
}

struct Outgoing {
    std::vector<Item> items;
    std::vector<Deletion> deletions;
    std::set<Key> sent;
    int64_t most_attempts = 0;
};

// Steps 2 to 6: the plan, the outbox rebuilt and stored, the status, and what goes out now.
std::expected<Outgoing, CycleFailure> prepare_push(state::AppState& state, const CycleInputs& in,
                                                   std::optional<std::string>& line) {
    const store::Settings settings = *base::lock(state.settings);
    // What the plan read and made, and the outbox lists, are freed after the Store lock.
    PlanScratch scratch;
    Result<PushPlan> plan;
    std::vector<store::OutboxEntry> outbox, due;
    {
        auto store = base::lock(state.store);
        if (in.head && in.head->count < stored_head_count(*store))
            (void)store->set_setting(kReconciledAtKey, "0");
        if (settings.orgConsentAt == 0) {
            line = "sync: push 0, waiting for org consent";
            return Outgoing{};
        }
    }
    // The plan's many reads run on the read connection, the Store lock free meanwhile. What
    // they made goes into the outbox only when nothing was written since they began: a plan
    // of an older state could put back a text that was forgotten or withdrawn meanwhile.
    HeldPlan held =
        read_push_plan(state, PushInputs::from_settings(settings, in.seat.orgId), &scratch);
    base::Guard<store::Store>& store = held.store;
    plan = std::move(held.plan);
    if (!plan) return failed(plan.error());
    auto old = store->outbox_entries();
    if (!old) return failed(old.error());
    outbox = rebuilt_outbox(std::move(*old), *plan, in.now);

    // An upsert body that cannot be read back would be due again every pass: it goes.
    Outgoing out;
    while (true) {
        due = due_entries(outbox, in.force, in.now);
        std::set<Key> unreadable;
        out.items.clear();
        for (const store::OutboxEntry& e : due) {
            if (e.op != "upsert") continue;
            auto item = read_item_body(e.body, e.reason);
            if (item) {
                out.items.push_back(std::move(*item));
            } else {
                KV_WARN(kLog, "sync: {} {} dropped from the outbox, its body is unreadable: {}",
                        e.kind, e.item_id, item.error());
                unreadable.insert(outbox_key(e));
            }
        }
        if (unreadable.empty()) break;
        std::erase_if(outbox, [&](const store::OutboxEntry& e) {
            return unreadable.contains(outbox_key(e));
        });
    }
    if (Status replaced = store->replace_outbox(outbox); !replaced) return failed(replaced.error());
    for (const store::OutboxEntry& e : due) {
        out.sent.insert(outbox_key(e));
        out.most_attempts = std::max(out.most_attempts, std::max<int64_t>(e.attempts, 0));
        if (e.op == "delete") out.deletions.push_back(Deletion{e.kind, e.item_id});
    }
    {
        auto status = base::lock(current_status());
        status->queued = outbox.size();
        status->pending = due.size();
        status->nextRetryAt = !due.empty() ? std::optional<int64_t>(in.now) : earliest_next(outbox);
        status->phase = !due.empty()          ? "sending"
                        : outbox.empty()      ? "ok"
                        : status->authExpired ? "auth"
                                              : "waiting";
    }
    if (due.empty()) line = idle_line(*store, *plan, settings, outbox.size());
    return out;
}

nlohmann::json push_body(const CycleInputs& in, const Outgoing& out,
                         const store::Settings& settings) {
    nlohmann::json items = nlohmann::json::array();
    for (const Item& item : out.items) items.push_back(item_json(item));
    nlohmann::json deletions = nlohmann::json::array();
    for (const Deletion& gone : out.deletions) deletions.push_back(deletion_json(gone));
    nlohmann::json body{{"orgId", in.seat.orgId},
                        {"seatEmail", in.seat.seatEmail},
                        {"items", items},
                        {"deletions", deletions}};
    if (std::string_view name = base::trim(settings.displayName); !name.empty())
        body["displayName"] = name;
    return body;
}

// Step 7 when the push failed: the sent entries backed off; the failure to end the cycle with.
CycleFailure back_off(state::AppState& state, const CycleInputs& in, const Outgoing& out,
                      const Error& error) {
    auto store = base::lock(state.store);
    const std::string error_class = classify_error(error);
    const std::string user_text = sync::error_text(error_class, error);
    const int64_t delay = backoff_ms(out.most_attempts + 1, error_class == "auth");
    auto entries = store->outbox_entries();
    if (!entries) return failure_of(entries.error());
    for (store::OutboxEntry& e : *entries) {
        if (!out.sent.contains(outbox_key(e))) continue;
        e.attempts += 1;
        e.last_error = user_text;
        e.next_at = std::max(e.next_at, in.now + delay);
    }
    if (Status replaced = store->replace_outbox(*entries); !replaced)
        return failure_of(replaced.error());
    auto status = base::lock(current_status());
    status->authExpired = error_class == "auth";
    status->phase = error_class;
    status->queued = status->pending = entries->size();
    status->nextRetryAt = in.now + delay;
    status->lastError = user_text;
    return CycleFailure{user_text, error_class, error};
}

// Step 7 when the push went through: the answer recorded, the outbox without what it settled.
std::optional<CycleFailure> record_answer(state::AppState& state, const CycleInputs& in,
                                          const Outgoing& out, const Ack& ack) {
    std::map<std::pair<std::string, int64_t>, const Item*> sent_items;
    for (const Item& item : out.items) sent_items[{item.kind, item.itemId}] = &item;
    SettledSet done;
    std::vector<store::SyncLogWrite> accepted;
    std::vector<std::pair<std::string, int64_t>> deleted;
    for (const Deletion& a : ack.accepted) {
        auto found = sent_items.find({a.kind, a.itemId});
        if (found == sent_items.end()) continue;
        const Item& item = *found->second;
        accepted.push_back(store::SyncLogWrite{
            .kind = item.kind,
            .item_id = item.itemId,
            .title = item.title,
            .visibility = item.visibility,
            .org_id = in.seat.orgId,
            .server_url = in.seat.serverUrl,
            .synced_at = in.now,
            .payload_hash = item.hash,
            .reason = item.reason,
            .payload =
                std::string(base::first_chars(payload_text(item.payload), kLedgerPayloadChars)),
        });
        done.insert({item.kind, item.itemId, "upsert"});
    }
    for (const Deletion& d : ack.deleted) {
        deleted.emplace_back(d.kind, d.itemId);
        done.insert({d.kind, d.itemId, "delete"});
    }
    for (const Rejected& r : ack.rejected) {
        KV_WARN(kLog, "sync: {} {} rejected: {}", r.kind, r.itemId, r.reason);
        done.insert({r.kind, r.itemId, "upsert"});
        done.insert({r.kind, r.itemId, "delete"});
    }
    size_t queued = 0;
    {
        auto store = base::lock(state.store);
        auto entries = store->outbox_entries();
        if (!entries) return failure_of(entries.error());
        std::vector<store::OutboxEntry> kept;
        for (store::OutboxEntry& e : *entries) {
            if (!outbox_entry_unsettled(done, e)) continue;
            const Key key = outbox_key(e);
            if (out.sent.contains(key)) {
                // Sent, yet the answer does not mention it: it waits as after a failure.
                e.attempts = std::max<int64_t>(e.attempts, 0) + 1;
                e.next_at = std::max(e.next_at, in.now + backoff_ms(e.attempts, false));
                e.last_error = std::string(kNotAnswered);
            } else if (e.attempts > 0) {
                e.attempts = 0;
                e.next_at = in.now;
                e.last_error.clear();
            }
            kept.push_back(std::move(e));
        }
        if (Status written = store->record_push_answer(accepted, deleted, in.now, kept); !written)
            return failure_of(written.error());
        queued = kept.size();
        auto status = base::lock(current_status());
        status->authExpired = false;
        status->queued = status->pending = kept.size();
        status->nextRetryAt = earliest_next(kept);
        status->phase = kept.empty() ? "ok" : "waiting";
        status->lastError.reset();
    }
    KV_INFO(kLog, "sync: push sent {}, deleted {}, rejected {}, queued {}", accepted.size(),
            deleted.size(), ack.rejected.size(), queued);
    base::lock(last_logged_line())->clear();
    return std::nullopt;
}

// Step 8: at most ten pages into org_memory, the cursor kept after each.
std::expected<uint64_t, CycleFailure> pull(state::AppState& state, const CycleInputs& in) {
    std::string cursor;
    {
        auto since = base::lock(state.store)->setting(kPullSinceKey);
        if (!since) return failed(since.error());
        cursor = since->value_or("");
    }
    uint64_t pulled = 0;
    for (int page_no = 0; page_no < kPullPages; ++page_no) {
        auto page = in.server->pull(in.seat.serverUrl, in.seat_code, cursor, kPullPageSize);
        if (!page) return failed(page.error());
        auto store = base::lock(state.store);
        for (const PulledRecord& r : page->records) {
            const store::OrgMemory record{.id = r.id,
                                          .org_id = in.seat.orgId,
                                          .kind = r.kind,
                                          .title = r.title,
                                          .summary = r.summary,
                                          .content = r.content,
                                          .visibility = r.visibility,
                                          .author_name = r.authorName,
                                          .author_email = r.authorEmail,
                                          .created_at = r.createdAt,
                                          .updated_at = r.updatedAt,
                                          .occurred_at = r.occurredAt,
                                          .source = r.source};
            if (Status stored = store->upsert_org_memory(record, in.now); !stored)
                return failed(stored.error());
            ++pulled;
        }
        if (!page->nextSince.empty() && page->nextSince != cursor) {
            if (Status kept = store->set_setting(kPullSinceKey, page->nextSince); !kept)
                return failed(kept.error());
            cursor = page->nextSince;
        }
        if (!page->more) break;
    }
    return pulled;
}

// Step 10: the local copy cut to the ids the server still holds, at most once an hour.
std::expected<uint64_t, CycleFailure> reconcile(state::AppState& state, const CycleInputs& in) {
    {
        auto at = base::lock(state.store)->setting(kReconciledAtKey);
        if (!at) return failed(at.error());
        const std::optional<int64_t> last = *at ? parse_signed_decimal(**at) : std::nullopt;
        if (last && *last != 0 && base::ms_since(*last, in.now) <= kReconcileAfterMs) return 0;
    }
    auto ids = in.server->ids(in.seat.serverUrl, in.seat_code);
    if (!ids) return failed(ids.error());
    auto store = base::lock(state.store);
    auto removed = store->prune_org_memory(ids->ids);
    if (!removed) return failed(removed.error());
    if (Status kept = store->set_setting(kReconciledAtKey, std::to_string(in.now)); !kept)
        return failed(kept.error());
    return static_cast<uint64_t>(*removed);
}

}  // namespace

int64_t backoff_ms(int64_t attempt, bool auth) {
    if (auth) return 900'000;
    const int64_t doublings = std::clamp<int64_t>(attempt - 1, 0, 6);
    return std::min<int64_t>(20'000 * (int64_t{1} << doublings), 900'000);
}

std::expected<SyncReport, CycleFailure> sync_cycle(state::AppState& state, const CycleInputs& in) {
    if (auto failure = apply_policy(state, in)) return Failure(std::move(*failure));

    std::optional<std::string> line;
    auto outgoing = prepare_push(state, in, line);
    if (!outgoing) return Failure(std::move(outgoing.error()));
    if (line) log_changed(*line);

    if (!outgoing->sent.empty()) {
        const store::Settings settings = *base::lock(state.settings);
        auto ack =
            in.server->push(in.seat.serverUrl, in.seat_code, push_body(in, *outgoing, settings));
        if (!ack) return Failure(back_off(state, in, *outgoing, ack.error()));
        if (auto failure = record_answer(state, in, *outgoing, *ack))
            return Failure(std::move(*failure));
    }

    SyncReport report;
    auto pulled = pull(state, in);
    if (!pulled) return Failure(std::move(pulled.error()));
    report.pulled = *pulled;

    if (auto extras = in.server->org(in.seat.serverUrl, in.seat_code)) {
        if (Status kept = base::lock(state.store)->set_setting(kExtrasKey, extras->dump()); !kept)
            return failed(kept.error());
    }

    auto removed = reconcile(state, in);
    if (!removed) return Failure(std::move(removed.error()));
    report.removed = *removed;

    int64_t records = 0;
    {
        auto store = base::lock(state.store);
        records = store->org_memory_stats().value_or(store::OrgMemoryStats{}).count;
        if (in.head) (void)store->set_setting(kHeadKey, org_head_marker(*in.head));
    }
    if (!in.head)
        if (auto head = in.server->head(in.seat.serverUrl, in.seat_code))
            (void)base::lock(state.store)->set_setting(kHeadKey, org_head_marker(*head));

    auto status = base::lock(current_status());
    status->orgItems = static_cast<uint64_t>(std::max<int64_t>(records, 0));
    status->lastPullAt = in.now;
    return report;
}

}  // namespace kv::sync
