// The Notion panel of the Settings page: the connection's state, connecting with an
// integration token, an import now, disconnecting and the export of a text as a page.
// Asynchronous commands; no lock is held across a Notion request.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "json/writer.h"
#include "state/fwd.h"

namespace kv::commands {

inline constexpr std::string_view kPasteTokenFirst = "Paste the token first";

// The answer of `notion_status`.
struct NotionStatus {
    bool enabled = false;     // the Settings' notionEnabled
    bool connected = false;   // a non-empty token is stored
    std::string workspace;    // the stored workspace name, or empty
    std::string parent_page;  // the Settings' notionParentPage
    int64_t pages = 0;        // imported pages in the file index
    int64_t last_sync_at = 0;
    std::string detail;  // the engine status's notionDetail
    bool operator==(const NotionStatus&) const = default;
};

// {"enabled", "connected", "workspace", "parentPage", "pages", "lastSyncAt", "detail"}.
void write_json(json::Writer& w, const NotionStatus& status);

[[nodiscard]] Result<NotionStatus> notion_status(state::App& app, state::AppState& state);

// Checks the token with Notion, stores it and the workspace name in the keyring, switches the
// import on and wakes the engine; answers the workspace name.
[[nodiscard]] Result<std::string> set_notion_token(state::App& app, state::AppState& state,
                                                   std::string token);

// Starts a forced import on a thread of its own and answers at once; a failure is logged.
[[nodiscard]] Status sync_notion_now(state::App& app, state::AppState& state);

// Deletes the workspace entry, then the token, the queue and the imported pages.
[[nodiscard]] Status disconnect_notion(state::App& app, state::AppState& state);

// A new page under the chosen parent page; its address.
[[nodiscard]] Result<std::string> export_to_notion(state::App& app, state::AppState& state,
                                                   std::string title, std::string text);

}  // namespace kv::commands
