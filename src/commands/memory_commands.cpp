#include "commands/memory_commands.h"

#include <algorithm>
#include <ranges>
#include <thread>
#include <unordered_set>

#include "backup/backup_files.h"
#include "backup/backup_folder.h"
#include "backup/restore.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "commands/command_threads.h"
#include "commands/list_limit.h"
#include "commands/made_files.h"
#include "commands/settings_rules.h"
#include "engine/answer_cache.h"
#include "engine/query_embedding.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/read_ahead.h"
#include "store/local_day_function.h"
#include "store/memory_search.h"
#include "store/owed_cleanup.h"
#include "store/store.h"

namespace kv::commands {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::commands";
// The most names in each list of a user's edit: a memory names a few people, never thousands.
constexpr size_t kMostMemoryNames = 200;

// After a change of memories, with no lock held: the engine (re)embeds what lost its vector,
// and every page reads its lists again. A failure to emit is dropped.
void memories_changed(state::App& app, state::AppState& state) {
    state.engine_wake->store(true);
    (void)app.host().emit("memories-changed", nullptr);
}

// The memory's editable fields as they are stored.
MemoryEdit stored_edit(const store::MemoryCard& card) {
    return {card.title,         card.summary,  card.people,
            card.organizations, card.projects, card.decisions};
}

// The entries of `given` that `stored` does not hold (its entries are kept cleaned, the
// given ones are matched trimmed) are checked against the bound of one entry.
Status check_new_entries(std::string_view what, const std::vector<std::string>& given,
                         const std::vector<std::string>& stored) {
    std::unordered_set<std::string_view> kept(stored.begin(), stored.end());
    for (const std::string& entry : given)
        if (!kept.contains(base::trim(entry))) KV_TRY(check_text_length(what, entry, kLongestName));
    return ok();
}

// An edit past the bounds is refused, but a field stored before them never blocks it: a title
// left as stored is not checked again, nor a stored entry of a list, and a list stored longer
// than its cap may be edited as long as it does not grow.
Status check_edit(const MemoryEdit& edit, const MemoryEdit& stored) {
    struct List {
        std::string_view name;
        std::string_view entry;
        const std::vector<std::string>& given;
        const std::vector<std::string>& stored;
    };
    const List lists[] = {
        {"people", "a name of people", edit.people, stored.people},
        {"organisations", "a name of organisations", edit.organizations, stored.organizations},
        {"projects", "a name of projects", edit.projects, stored.projects},
        {"decisions", "an entry of decisions", edit.decisions, stored.decisions},
    };
    for (const List& list : lists)
        if (list.given.size() > list.stored.size())
            KV_TRY(check_list_length(list.name, list.given.size(), kMostMemoryNames));
    if (edit.title != stored.title) KV_TRY(check_text_length("a title", edit.title, kLongestTitle));
    for (const List& list : lists) KV_TRY(check_new_entries(list.entry, list.given, list.stored));
    return ok();
}

}  // namespace

Result<std::vector<store::MemoryCard>> list_memories(state::AppState& state,
                                                     std::optional<std::string> query,
                                                     std::optional<bool> kept_only,
                                                     std::optional<uint32_t> limit,
                                                     std::optional<bool> dropped_only) {
    const uint32_t wanted = std::min(limit.value_or(kDefaultMemoryLimit), kLargestMemoryLimit);
    const bool kept = kept_only.value_or(true);
    const std::string_view words = query ? base::trim(*query) : std::string_view();

    std::vector<store::MemoryCard> cards;
    if (!words.empty()) {
        // Made before the lock is taken: it may start the embedding server.
        const std::optional<std::vector<float>> vector = engine::embed_query(state, words);
        // On a search connection: the search's statements keep no other command waiting.
        auto found = state::search_store(
            state, [&](store::Store& store) -> Result<std::vector<store::MemoryCard>> {
                std::vector<store::MemoryCard> read =
                    KV_TRY(store.search_memories(words, vector, kept, wanted, std::nullopt));
                KV_TRY(store.attach_facts(read));
                return read;
            });
        cards = KV_TRY(std::move(found));
    } else {
        // On the read connection: the list does not wait while a long write (a forget, a
        // restore's checks) holds the Store.
        auto listed = state::read_store(
            state, [&](store::Store& store) -> Result<std::vector<store::MemoryCard>> {
                std::vector<store::MemoryCard> read = KV_TRY(store.list_memories(kept, wanted));
                KV_TRY(store.attach_facts(read));
                return read;
            });
        cards = KV_TRY(std::move(listed));
    }
    if (dropped_only.value_or(false)) keep_dropped_only(cards);
    return cards;
}

void write_json(json::Writer& w, const MemoryDetail& detail) {
    w.begin_object();
    json::member(w, "card", detail.card);
    json::member(w, "text", detail.text);
    w.end_object();
}

Result<MemoryDetail> memory_detail(state::AppState& state, int64_t id) {
    auto store = base::lock(state.store);
    std::optional<store::MemoryCard> card = KV_TRY(store->memory_card(id));
    if (!card) return fail(std::string(kMemoryNotFound));
    const int64_t one[] = {id};
    card->facts = KV_TRY(store->memory_facts(one));
    std::string text = KV_TRY(store->snapshot_texts(card->activity_id, kDetailTextBudget));
    return MemoryDetail{std::move(*card), std::move(text)};
}

Result<store::MemoryCard> update_memory(state::App& app, state::AppState& state, int64_t id,
                                        MemoryEdit edit, std::optional<MemoryEdit> before) {
    if (base::trim(edit.title).empty()) return fail(std::string(kTitleNeeded));
    // Each name of a list becomes an entity of its own: the lists are checked and cleaned
    // before the Store lock is taken for the edit, against the fields as they are stored (a
    // short hold to read them), so that only what the user gave is checked.
    MemoryEdit stored;
    {
        auto store = base::lock(state.store);
        const std::optional<store::MemoryCard> current = KV_TRY(store->memory_card(id));
        if (current) stored = stored_edit(*current);
        // No memory: every field counts as given, so an edit past the bounds hears of them first.
        if (!current) {
            store.release();
            KV_TRY(check_edit(edit, stored));
            return fail(std::string(kMemoryNotFound));
        }
    }
    KV_TRY(check_edit(edit, stored));
    std::vector<std::string> people = clean_list(edit.people);
    std::vector<std::string> organizations = clean_list(edit.organizations);
    std::vector<std::string> projects = clean_list(edit.projects);
    std::vector<std::string> decisions = clean_list(edit.decisions);
    const int64_t now = base::now_ms();
    store::MemoryCard card;
    {
        // One hold from the check to the read-back: nothing can come between what the editor
        // is compared with, the edit, and the card answered.
        auto store = base::lock(state.store);
        const std::optional<store::MemoryCard> current = KV_TRY(store->memory_card(id));
        if (!current) return fail(std::string(kMemoryNotFound));
        if (before && stored_edit(*current) != *before) return fail(std::string(kMemoryChanged));
        // Changed since the first look: what counts as given is judged against it anew.
        if (const MemoryEdit now_stored = stored_edit(*current); now_stored != stored)
            KV_TRY(check_edit(edit, now_stored));
        KV_TRY(store->update_memory(id, edit.title, edit.summary, std::move(people),
                                    std::move(organizations), std::move(projects),
                                    std::move(decisions), now));
        std::optional<store::MemoryCard> edited = KV_TRY(store->memory_card(id));
        if (!edited) return fail(std::string(kMemoryNotFound));
        const int64_t one[] = {id};
        edited->facts = KV_TRY(store->memory_facts(one));
        card = std::move(*edited);
    }
    memories_changed(app, state);
    return card;
}

Status set_pinned(state::AppState& state, std::vector<int64_t> ids, bool pinned) {
    KV_TRY(check_list_length("ids", ids.size()));
    return base::lock(state.store)->set_pinned(ids, pinned);
}

Status memory_feedback(state::AppState& state, std::vector<int64_t> ids,
                       std::optional<std::string> feedback) {
    KV_TRY(check_list_length("ids", ids.size()));
    std::optional<std::string_view> value;
    if (feedback && (*feedback == "keep" || *feedback == "ignore")) value = *feedback;
    return base::lock(state.store)->set_memory_feedback(ids, value);
}

Result<store::ForgetCounts> forget_everywhere(state::AppState& state, std::string_view term,
                                              const std::vector<std::string>& owed_files) {
    // While the search runs on its own connection, notes and captures go on being written;
    // the rows written meanwhile are searched again under the Store lock, not every table.
    // The search connections that are free help read the tables in parts, the helpers first,
    // all but one (a search asked for meanwhile still finds one), and no more readers than the
    // processor has threads: the reading is bound by the processor.
    const std::vector<std::shared_ptr<base::Guarded<store::Store>>> searchers =
        state::detail::search_connections(state);
    const size_t threads = std::thread::hardware_concurrency();  // 0: not known
    const size_t free_to_help = searchers.empty() ? 0 : searchers.size() - 1;
    const size_t most_helpers = threads == 0 ? free_to_help : std::min(free_to_help, threads - 1);
    auto ahead = state::read_ahead(state, store::forget_tables(), [&](store::Store& reader) {
        std::vector<base::Guard<store::Store>> held;
        std::vector<store::Connection*> helpers;
        for (const auto& searcher : std::views::reverse(searchers)) {
            if (helpers.size() >= most_helpers) break;
            auto free = base::try_lock(*searcher);
            // One still inside an older read would read an older state: not a helper.
            if (!free || !state::detail::leave_old_reads((*free)->db().handle())) continue;
            helpers.push_back(&(*free)->db());
            held.push_back(std::move(*free));
        }
        return reader.find_term(term, helpers);
    });
    store::TermFinds* finds = nullptr;
    if (ahead.read && (ahead.current || ahead.written)) {
        finds = &*ahead.read;
        if (!ahead.current) store::add_written_rows(*finds, *ahead.written);
    }
    return ahead.store->forget_term(term, finds, owed_files);
}

Result<store::ForgetCounts> forget_term(state::App& app, state::AppState& state, std::string term) {
    if (base::char_count(base::trim(term)) < 2) return fail(std::string(kTermTooShort));
    const std::filesystem::path data_dir = state.db_path.parent_path();
    // The answer files that name the term are written down with the rows, so that a stop
    // after the commit still removes them at the next start.
    store::ForgetCounts counts =
        KV_TRY(forget_everywhere(state, term, answer_files_holding(data_dir, term)));
    // After the commit: an answer prepared earlier could still name what is gone.
    engine::forget_ask_memory();
    // What this forget owes, and whatever an earlier one left owed: the files now; the index
    // merges and the clearing of the file's pages on the clean-up lane, in short steps.
    const FinishedCleanup finished = finish_owed_cleanup(*base::lock(state.store), data_dir);
    counts.answer_files = finished.answer_files;
    counts.scan_copies = finished.scan_copies;
    counts.pictures = finished.pictures;
    if (finished.clearing_owed) state.cleanup_lane.wake();
    // A backup made before now still holds the term; restoring it brings the term back.
    backup::note_forget(data_dir, base::now_ms());
    const std::string backup_setting = base::lock(state.settings)->backupFolder;
    counts.backups = backup::backup_files(backup::chosen_folder(backup_setting)).size();
    // A database kept by a restore is a whole earlier memory; it is not opened here (it goes
    // a week after its restore, or with "Delete everything"), and the answer says it is there.
    counts.kept_copies = backup::pre_restore_copies(data_dir).size();
    KV_INFO(kLog, "forget: removed a term from {} memories, {} snapshots, {} facts",
            counts.memories, counts.snapshots, counts.facts);
    if (counts.kept_copies > 0)
        KV_INFO(kLog, "forget: {} databases kept by restores were not searched",
                counts.kept_copies);
    memories_changed(app, state);
    return counts;
}

void write_json(json::Writer& w, const DayStats& stats) {
    w.begin_object();
    json::member(w, "memories", stats.memories);
    json::member(w, "openTasks", stats.open_tasks);
    json::member(w, "openTaskCount", stats.open_task_count);
    json::member(w, "timeByApp", stats.time_by_app);
    w.end_object();
}

Result<DayStats> day_stats(state::AppState& state, int64_t ms) {
    // The local day as the program names days: from its own local midnight to the next one,
    // so a day of a clock change is 23 or 25 hours long.
    const int64_t start = store::local_day_start_ms(ms);
    const int64_t end = store::local_day_start_after_ms(ms, 1);
    const int64_t tasks_from =
        start > INT64_MIN + kOpenTaskLookBackMs ? start - kOpenTaskLookBackMs : INT64_MIN;
    DayStats stats;
    auto store = base::lock(state.store);
    stats.memories = KV_TRY(store->cards_between(start, end, kDayCardLimit)).size();
    stats.open_tasks = KV_TRY(store->open_tasks_created_between(tasks_from, end));
    stats.open_task_count = KV_TRY(store->count_open_tasks_created_between(tasks_from, end));
    stats.time_by_app = KV_TRY(store->minutes_by_app(start, end));
    return stats;
}

Result<std::vector<store::Decision>> list_decisions(state::AppState& state,
                                                    std::optional<int64_t> since) {
    const int64_t now = base::now_ms();
    const int64_t from = since.value_or(now - kDecisionWindowMs);
    return base::lock(state.store)->decisions_between(from, now + kDayMs);
}

}  // namespace kv::commands
