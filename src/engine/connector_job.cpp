#include "engine/connector_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/log.h"
#include "base/schedule.h"
#include "capture/activity_tracking.h"
#include "engine/connector_queue.h"
#include "files/document_text.h"
#include "privacy/storage_cleaning.h"
#include "sensitive/redact.h"
#include "state/app_state.h"
#include "store/connector_runs.h"
#include "store/file_index.h"
#include "store/hash.h"
#include "store/store.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::connectors";
constexpr auto kCheckGap = std::chrono::seconds(60);
constexpr uint64_t kMinuteMs = 60'000;

// everyMinutes × 60,000 ms, saturating instead of wrapping.
uint64_t interval_ms(uint64_t every_minutes) {
    const uint64_t minutes = std::max<uint64_t>(every_minutes, 1);
    if (minutes > std::numeric_limits<uint64_t>::max() / kMinuteMs)
        return std::numeric_limits<uint64_t>::max();
    return minutes * kMinuteMs;
}

bool asks_for_new_only(const connectors::Spec& spec) {
    if (spec.kind == "mcp" || spec.url.find("{{since") != std::string::npos) return true;
    return std::any_of(spec.args.begin(), spec.args.end(), [](const std::string& arg) {
        return arg.find("{{since") != std::string::npos;
    });
}

// The item's id as its document's path carries it. An id is the source's own word and may
// be a token (a reset link's id, a message's signed id): such an id is stood for by its hash,
// which names the same item on every run and shows nothing of it.
std::string path_id(std::string_view id) {
    if (sensitive::redact(id).text == id) return std::string(id);
    return "h-" + store::sha256_hex(id).substr(0, 32);
}

void record(state::AppState& state, std::string_view id, int64_t now, int64_t items,
            std::string_view error) {
    (void)base::lock(state.store)->record_connector_run(id, now, items, error);
}

}  // namespace

base::Guarded<std::optional<CheckClock::time_point>>& last_connector_check() {
    static auto* slot = new base::Guarded<std::optional<CheckClock::time_point>>();
    return *slot;
}

std::vector<PreparedItem> prepare_items(const connectors::Spec& spec,
                                        std::span<const connectors::Item> items,
                                        bool redact_contacts) {
    const std::string prefix = fmt::format("connector://{}/", spec.id);
    std::vector<PreparedItem> prepared;
    prepared.reserve(items.size());
    for (const connectors::Item& item : items) {
        PreparedItem p;
        p.path = prefix + path_id(item.id);
        // The title and the address as capture's activity key cleans a window's, the text by
        // capture's snapshot cleaning: an item is stored text like any reading, and a rule
        // added to the cleaning reaches it with no change here. The text is cleaned whole,
        // before it is cut, so that a secret across a chunk's end is still found.
        capture::Observation seen;
        seen.app_name = spec.name;
        seen.window_title = item.title;
        if (!item.url.empty()) seen.url = item.url;
        capture::ActivityKey key = capture::copy_activity_key(seen);
        p.title = std::move(key.title);
        p.url = std::move(key.url);
        // The document keeps what the file index keeps of any document (no contacts taken
        // out: a mail's sender is what it is searched by); the activity's snapshot is cleaned
        // as capture's are, contacts too when the setting says so.
        const std::string raw = item.title + "\n" + item.body;
        p.text = privacy::clean_for_storage(raw, false);
        p.snapshot = redact_contacts ? privacy::clean_for_storage(raw, true) : p.text;
        // The hash the file index keeps: of the chunks joined with "\n", so that an item that
        // spans several chunks is seen as unchanged too.
        p.chunks = files::chunk_text(p.text);
        p.hash = store::chunks_text_hash(p.chunks);
        prepared.push_back(std::move(p));
    }
    return prepared;
}

Result<std::vector<size_t>> changed_items(store::Store& store, const connectors::Spec& spec,
                                          std::span<const PreparedItem> prepared) {
    if (!asks_for_new_only(spec)) {
        std::unordered_set<std::string> current;
        for (const PreparedItem& p : prepared) current.insert(p.path);
        KV_TRY(store.remove_files_under(fmt::format("connector://{}/", spec.id), current));
    }
    // What this run will have written under each path, for an id that comes twice.
    std::unordered_map<std::string_view, std::string_view> written;
    std::vector<size_t> changed;
    for (size_t i = 0; i < prepared.size(); ++i) {
        const PreparedItem& p = prepared[i];
        if (auto earlier = written.find(p.path); earlier != written.end()) {
            if (earlier->second == p.hash) continue;
        } else if (KV_TRY(store.file_text_unchanged(p.path, p.hash))) {
            continue;
        }
        written[p.path] = p.hash;
        changed.push_back(i);
    }
    return changed;
}

std::vector<store::DocumentWrite> document_writes(const connectors::Spec& spec,
                                                  std::span<const connectors::Item> items,
                                                  std::span<const PreparedItem> prepared,
                                                  std::span<const size_t> changed, int64_t now_ms) {
    std::vector<store::DocumentWrite> documents;
    documents.reserve(changed.size());
    for (const size_t i : changed) {
        const connectors::Item& item = items[i];
        const PreparedItem& p = prepared[i];
        store::DocumentWrite d;
        d.path = p.path;
        d.size = static_cast<int64_t>(p.text.size());
        d.mtime = item.time > 0 ? item.time : now_ms;
        d.chunks = p.chunks;
        d.indexed_at = now_ms;
        d.name_and_ext = std::pair{p.title, spec.name};
        d.url = p.url.value_or("");  // an item without one keeps the empty link it always had
        // Cut from the cleaned text: stored as they are.
        d.clean_chunks = p.chunks;
        documents.push_back(std::move(d));
    }
    return documents;
}

Result<size_t> write_changed(store::Store& store, const connectors::Spec& spec,
                             std::span<const PreparedItem> prepared,
                             std::span<const size_t> changed,
                             std::span<const store::DocumentWrite> documents) {
    if (documents.empty()) return size_t{0};
    auto activities = [&](std::span<const int64_t>) -> Status {
        if (!spec.memories) return ok();
        for (size_t n = 0; n < changed.size() && n < documents.size(); ++n) {
            const PreparedItem& p = prepared[changed[n]];
            std::optional<std::string_view> url;
            if (p.url) url = *p.url;
            KV_TRY(store.add_imported_activity(spec.name, p.title, url, p.snapshot,
                                               documents[n].mtime));
        }
        return ok();
    };
    KV_TRY(store::add_document_files(store, documents, activities));
    return documents.size();
}

Result<size_t> store_connector_items(state::AppState& state, const connectors::Spec& spec,
                                     std::span<const connectors::Item> items, int64_t now_ms) {
    const bool redact_contacts = base::lock(state.settings)->redactContacts;
    const std::vector<PreparedItem> prepared = prepare_items(spec, items, redact_contacts);
    const std::vector<size_t> changed =
        KV_TRY(changed_items(*base::lock(state.store), spec, prepared));
    if (changed.empty()) return size_t{0};
    const std::vector<store::DocumentWrite> documents =
        document_writes(spec, items, prepared, changed, now_ms);
    return write_changed(*base::lock(state.store), spec, prepared, changed, documents);
}

bool run_due_connectors(state::AppState& state, vault::Vault& vault,
                        const ConnectorStepClock& clock, const connectors::RunLimits& limits,
                        base::Guarded<std::optional<CheckClock::time_point>>& last_check) {
    std::vector<std::string> queued = std::exchange(*base::lock(connectors_to_run()), {});
    if (queued.empty()) {
        auto last = base::lock(last_check);
        if (*last && clock.monotonic - **last < kCheckGap) return false;
        *last = clock.monotonic;
    }
    const int64_t now = clock.now_ms;
    bool ran = false;
    for (connectors::SpecEntry& entry :
         connectors::load_specs(connectors::connectors_dir(state.db_path))) {
        if (!entry.spec) continue;
        const connectors::Spec& spec = *entry.spec;
        int64_t last = 0;
        if (auto run = base::lock(state.store)->connector_run(spec.id)) last = run->last_run;
        const bool asked = std::find(queued.begin(), queued.end(), spec.id) != queued.end();
        // A last run ahead of the clock (it was set back) is due now.
        const auto since_last = static_cast<uint64_t>(base::ms_since(last, now));
        if (!asked && since_last < interval_ms(spec.every_minutes)) continue;
        ran = true;

        const std::optional<std::string> secret =
            vault::get(vault, vault::connector_entry(spec.id));
        // Asked "since" a time ahead of the clock a source has nothing newer to give: such a run
        // asks as a first run does, for everything.
        const int64_t since = last > now ? 0 : last;
        auto items = connectors::run(spec, secret, since, now, limits);
        if (!items) {
            KV_WARN(kLog, "connector {}: {}", spec.id, items.error());
            record(state, spec.id, now, 0, items.error());
            continue;
        }
        const auto count = static_cast<int64_t>(items->size());
        auto fresh = store_connector_items(state, spec, *items, now);
        if (!fresh) {
            const std::string error = connectors::scrub_secret(fresh.error(), secret);
            KV_WARN(kLog, "connector {}: {}", spec.id, error);
            record(state, spec.id, now, count, error);
            continue;
        }
        if (spec.memories && *fresh > 0) state.engine_wake->store(true);
        KV_INFO(kLog, "connector {}: {} items, {} new", spec.id, count, *fresh);
        record(state, spec.id, now, count, "");
    }
    return ran;
}

std::vector<std::string> connector_names(const state::AppState& state) {
    std::vector<std::string> names;
    for (const connectors::SpecEntry& entry :
         connectors::load_specs(connectors::connectors_dir(state.db_path)))
        if (entry.spec) names.push_back(entry.spec->name);
    return names;
}

}  // namespace kv::engine
