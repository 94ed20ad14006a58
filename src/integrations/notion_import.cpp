#include "integrations/notion_import.h"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "base/schedule.h"
#include "files/document_text.h"
#include "integrations/saved_settings.h"
#include "privacy/org_restrictions.h"
#include "state/app_state.h"
#include "state/engine_status.h"
#include "sync/membership.h"

namespace kv::integrations {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";

// When a listing last failed, and the last failure the engine logged.
struct FailureMemory {
    std::optional<int64_t> listing_failed;  // wall clock, ms since 1970
    std::string logged;
};

base::Guarded<FailureMemory>& failures() {
    static base::Guarded<FailureMemory> memory;
    return memory;
}

void set_detail(state::AppState& state, std::string detail) {
    base::lock(state.engine_status)->notion_detail = std::move(detail);
}

std::optional<std::string> stored_token(vault::Vault& vault) {
    auto token = vault::read(vault, vault::kNotionEntry);
    if (!token || !*token || (*token)->empty()) return std::nullopt;
    return std::move(**token);
}

std::string page_path(const NotionPage& page) {
    return std::string(kNotionPrefix) + page.id;
}

// Only forced listings come within five minutes of a failed one (a clock set back ends the
// wait).
bool relisting_held_back(bool force, int64_t now) {
    if (force) return false;
    auto memory = base::lock(failures());
    return memory->listing_failed &&
           base::ms_since(*memory->listing_failed, now) < kNotionRelistAfterFailureMs;
}

void note_listing(bool failed, int64_t now) {
    auto memory = base::lock(failures());
    if (failed) {
        memory->listing_failed = now;
    } else {
        memory->listing_failed.reset();
        memory->logged.clear();  // after a good listing, a failure is news again
    }
}

// Lists the shared pages, removes the rows of the others and queues the changed ones.
Status list_pages(state::AppState& state, std::string_view token, int64_t now) {
    set_detail(state, "listing pages");
    auto pages = notion_search_pages(token);
    note_listing(!pages, now);
    if (!pages) return fail(std::move(pages.error()));
    std::deque<NotionPage> changed = KV_TRY(changed_pages(*base::lock(state.store), *pages));
    KV_INFO(kLog, "notion: {} pages to import", changed.size());
    *base::lock(notion_queue()) = std::move(changed);
    (void)change_and_save(state, [now](store::Settings& s) { s.notionLastSyncAt = now; });
    return {};
}

// Reads up to 8 queued pages into the index; whether any was taken.
Result<bool> read_queued(state::AppState& state, std::string_view token, int64_t now) {
    std::vector<NotionPage> taken;
    {
        auto queue = base::lock(notion_queue());
        while (!queue->empty() && taken.size() < kNotionPagesPerCall) {
            taken.push_back(std::move(queue->front()));
            queue->pop_front();
        }
    }
    for (const NotionPage& page : taken) {
        set_detail(state, fmt::format("importing {}", page.title));
        std::string text;
        if (auto read = notion_page_text(token, page.id, 0, text); !read) {
            // Its row did not change, so the next listing queues it again.
            KV_WARN(kLog, "notion: page {}: {}", page.id, read.error());
            continue;
        }
        const std::vector<std::string> chunks = files::chunk_text(text);
        KV_TRY(base::lock(state.store)
                   ->upsert_file(page_path(page), page.title, "notion", 0, page.last_edited, chunks,
                                 now));
    }
    return !taken.empty();
}

void show_progress(state::AppState& state) {
    const size_t queued = base::lock(notion_queue())->size();
    if (queued > 0) return set_detail(state, fmt::format("{} pages to import", queued));
    const int64_t rows = base::lock(state.store)->count_files_under(kNotionPrefix).value_or(0);
    set_detail(state, fmt::format("{} pages", rows));
}

}  // namespace

Result<std::deque<NotionPage>> changed_pages(store::Store& store,
                                             const std::vector<NotionPage>& pages) {
    std::unordered_set<std::string> keep;
    for (const NotionPage& page : pages) keep.insert(page_path(page));
    const int64_t removed = KV_TRY(store.remove_files_under(kNotionPrefix, keep));
    if (removed > 0) KV_INFO(kLog, "notion: removed {} pages no longer shared", removed);
    std::deque<NotionPage> changed;
    for (const NotionPage& page : pages) {
        if (!KV_TRY(store.file_unchanged(page_path(page), 0, page.last_edited)))
            changed.push_back(page);
    }
    return changed;
}

base::Guarded<std::deque<NotionPage>>& notion_queue() {
    static base::Guarded<std::deque<NotionPage>> queue;
    return queue;
}

void forget_notion_failures() {
    *base::lock(failures()) = {};
}

Result<bool> import_notion(state::AppState& state, vault::Vault& vault, bool force,
                           int64_t now_ms) {
    bool enabled = false;
    int64_t last_sync = 0;
    bool public_allowed = true;
    {
        auto settings = base::lock(state.settings);
        enabled = settings->notionEnabled;
        last_sync = settings->notionLastSyncAt;
        public_allowed =
            privacy::org_restrictions(*settings, sync::membership::current()).publicConnectors;
    }
    if (!public_allowed) {
        if (force) return fail(std::string(kPublicServicesForbidden));
        return false;
    }
    if (!enabled) return false;
    const std::optional<std::string> token = stored_token(vault);
    if (!token) {
        set_detail(state, "no token");
        return false;
    }
    const int64_t now = std::max<int64_t>(now_ms, 0);
    bool listed = false;
    if ((force || base::ms_since(last_sync, now) >= kNotionListEveryMs) &&
        !relisting_held_back(force, now)) {
        KV_TRY(list_pages(state, *token, now));
        listed = true;
    }
    const bool took = KV_TRY(read_queued(state, *token, now));
    show_progress(state);
    return listed || took;
}

bool notion_engine_step(state::AppState& state, vault::Vault& vault, int64_t now_ms) {
    auto done = import_notion(state, vault, false, now_ms);
    if (done) return *done;
    bool repeat = false;
    {
        auto memory = base::lock(failures());
        repeat = memory->logged == done.error();
        memory->logged = done.error();
    }
    if (!repeat) KV_WARN(kLog, "notion: {}", done.error());
    set_detail(state, done.error());
    return false;
}

Result<std::string> export_to_notion(state::AppState& state, vault::Vault& vault,
                                     std::string_view title, std::string_view text) {
    const std::optional<std::string> token = stored_token(vault);
    if (!token) return fail(std::string(kNotionNotConnected));
    const std::string parent_page = base::lock(state.settings)->notionParentPage;
    const std::optional<std::string> parent = notion_page_id(parent_page);
    if (!parent) return fail(std::string(kNoParentPage));
    return notion_create_page(*token, *parent, title, text);
}

Status disconnect_notion(state::AppState& state, vault::Vault& vault) {
    (void)vault::remove(vault, vault::kNotionEntry);  // a failure is logged there
    base::lock(notion_queue())->clear();
    const int64_t removed = KV_TRY(base::lock(state.store)->remove_files_under(kNotionPrefix, {}));
    KV_INFO(kLog, "notion: disconnected, removed {} pages", removed);
    (void)change_and_save(state, [&state](store::Settings& s) {
        s.notionEnabled = false;
        s.notionLastSyncAt = 0;
        base::lock(state.engine_status)->notion_detail.clear();  // inside the Settings lock
    });
    return {};
}

}  // namespace kv::integrations
