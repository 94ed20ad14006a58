// The Notion pages shared with the integration, kept in the file index: each page is one
// document "notion://{page id}" (ext "notion", size 0, mtime its last edit), chunked like any
// file, so that searches and answers find it. Also the export of a text as a new page and the
// disconnection.
//
// A listing (at most every 30 minutes, at once when forced or right after connecting; five
// minutes after a listing that failed) removes the rows of pages no longer shared and queues
// the pages that are new or changed; every call then reads up to 8 queued pages. The queue is
// process-wide, in memory only, behind its own lock.
//
// Runs on the memory-engine thread and on the thread of "Sync now" at once. Locks are taken
// for short steps only, never across a Notion request: Settings then Store (saving the
// Settings); the queue and the engine status alone.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/lock.h"
#include "base/result.h"
#include "integrations/notion_client.h"
#include "state/fwd.h"
#include "store/store.h"
#include "vault/vault.h"

namespace kv::integrations {

inline constexpr std::string_view kNotionPrefix = "notion://";
inline constexpr std::string_view kPublicServicesForbidden =
    "Your organisation's policy keeps this computer from talking to public services.";
inline constexpr std::string_view kNotionNotConnected = "Notion is not connected";
inline constexpr std::string_view kNoParentPage =
    "Set the Notion page Kovalune should write under (Settings → Integrations)";
inline constexpr int64_t kNotionListEveryMs = 1'800'000;
inline constexpr int64_t kNotionRelistAfterFailureMs = 300'000;
inline constexpr size_t kNotionPagesPerCall = 8;

// The pages waiting to be read.
[[nodiscard]] base::Guarded<std::deque<NotionPage>>& notion_queue();

// Of one listing, under the Store lock: removes the rows of the pages not listed and answers,
// in listing order, the listed pages that have no row of their path, size 0 and edit time.
[[nodiscard]] Result<std::deque<NotionPage>> changed_pages(store::Store& store,
                                                           const std::vector<NotionPage>& pages);

// One run of the import. True when pages were listed or at least one was taken from the
// queue; false when there was nothing to do or it could not run; an error text for a failed
// listing or a database failure. `now_ms` is the wall clock.
[[nodiscard]] Result<bool> import_notion(state::AppState& state, vault::Vault& vault, bool force,
                                         int64_t now_ms);

// The memory engine's step: `import_notion` unforced; a failure becomes `notionDetail` and
// is logged "notion: {}" unless it is the text last logged (a listing that succeeds forgets
// it). True when work was done.
[[nodiscard]] bool notion_engine_step(state::AppState& state, vault::Vault& vault, int64_t now_ms);

// A new page with the title and the text under the page of `notionParentPage`; its address.
[[nodiscard]] Result<std::string> export_to_notion(state::AppState& state, vault::Vault& vault,
                                                   std::string_view title, std::string_view text);

// Deletes the token, empties the queue and removes every imported page; then switches the
// import off. A database failure stops before the Settings change.
[[nodiscard]] Status disconnect_notion(state::AppState& state, vault::Vault& vault);

// Forgets when a listing last failed and what was last logged (tests).
void forget_notion_failures();

}  // namespace kv::integrations
