#include "bridge/command_table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "commands/activity_commands.h"
#include "commands/ai_engine_commands.h"
#include "commands/ask_commands.h"
#include "commands/backup_commands.h"
#include "commands/board_commands.h"
#include "commands/brief_commands.h"
#include "commands/calendar_commands.h"
#include "commands/capture_commands.h"
#include "commands/capture_now.h"
#include "commands/connector_commands.h"
#include "commands/engine_commands.h"
#include "commands/file_commands.h"
#include "commands/knowledge_commands.h"
#include "commands/labels_commands.h"
#include "commands/meeting_commands.h"
#include "commands/memory_commands.h"
#include "commands/notch_context.h"
#include "commands/notion_commands.h"
#include "commands/org_commands.h"
#include "commands/pill_commands.h"
#include "commands/pill_feed_commands.h"
#include "commands/settings_commands.h"
#include "commands/signal_commands.h"
#include "commands/status_commands.h"
#include "commands/sync_commands.h"
#include "commands/system_commands.h"
#include "commands/update_commands.h"
#include "commands/window_commands.h"

namespace kv::bridge {
namespace {

// One row per command, grouped as the front end's screens use them. Wiring a command is
// replacing its `not_built` row by a `command` row with its body and keys:
//
//     command<"set_cloud_key", Async, &commands::set_cloud_key, "app", "state", "provider",
//     "key">(),
//
// The body is a plain function in src/commands/ (one file per group of commands); its
// parameters are read in order ("app" and "state" injected, the others from the payload by
// key, bridge/command_args.h), and what it returns becomes the answer
// (bridge/answer_writer.h): a value of a JSON kind, a `Result` or `Status` whose error text
// the page shows unchanged, or nothing for null.
//
// A body that can run for more than a second (on a large database, or waiting on another
// machine or on the user) is a `Lane` row: it runs in its own lane, never on the workers.
constexpr std::array kRows = {
    // The synchronous window and notch commands: they run at once on the thread that
    // delivered the call, and answer before the dispatcher returns.
    command<"copy_text", Sync, &commands::copy_text, "app", "text">(),
    command<"dismiss_pill", Sync, &commands::dismiss_pill, "app", "state", "kind", "meetingId",
            "until">(),
    command<"hide_overlay", Sync, &commands::hide_overlay, "app">(),
    command<"notch_drag", Sync, &commands::notch_drag, "app", "dx", "dy">(),
    command<"notch_hide", Sync, &commands::notch_hide, "app">(),
    command<"notch_reset", Sync, &commands::notch_reset, "app">(),
    command<"notch_resize", Sync, &commands::notch_resize, "app", "width", "height">(),
    command<"notch_show", Sync, &commands::notch_show, "app">(),
    command<"notch_snap", Sync, &commands::notch_snap, "app">(),
    command<"open_main", Sync, &commands::open_main, "app", "page", "activity">(),
    command<"open_settings_pane", Sync, &commands::open_settings_pane, "pane">(),
    command<"quit_app", Sync, &commands::quit_app, "app">(),
    command<"restart_app", Sync, &commands::restart_app, "app">(),
    command<"set_fullscreen", Sync, &commands::set_fullscreen, "app", "on">(),
    command<"show_overlay", Sync, &commands::show_overlay, "app">(),
    command<"show_pill", Sync, &commands::show_pill, "app", "state">(),
    // Belongs with the window commands, but runs as a task: the desktop host shows no dialog
    // from its own thread (the loop the dialog needs would be blocked), so a picker opened
    // there would always come back cancelled.
    command<"choose_backup_file", Async, &commands::choose_backup_file, "app">(),
    // Capture, status and the screen
    command<"apply_capture_policy", Async, &commands::apply_capture_policy, "app", "state",
            "code">(),
    command<"ask_screen", Async, &commands::ask_screen, "app", "question", "history">(),
    command<"capture_now", Async, &commands::capture_now, "app", "state">(),
    command<"choose_scans", Async, &commands::choose_scans, "app">(),
    command<"clear_capture_policy", Async, &commands::clear_capture_policy, "app", "state">(),
    command<"diagnostics_bundle", Lane, &commands::diagnostics_bundle, "app", "state">(),
    command<"explore", Async, &commands::explore, "state">(),
    command<"get_permissions", Async, &commands::get_permissions>(),
    command<"get_status", Async, &commands::get_status, "state", "todayStart">(),
    command<"hardware_report", Async, &commands::hardware_report, "state">(),
    command<"import_scans", Lane, &commands::import_scans, "state", "paths">(),
    command<"insights", Async, &commands::insights, "state">(),
    command<"notch_context", Async, &commands::notch_context, "state">(),
    command<"org_restrictions", Async, &commands::org_restrictions, "app", "state">(),
    command<"record_screen", Lane, &commands::record_screen, "state", "seconds", "name">(),
    command<"request_accessibility", Async, &commands::request_accessibility, "state">(),
    command<"request_screen_recording", Async, &commands::request_screen_recording>(),
    command<"rescope_recent", Async, &commands::rescope_recent, "state", "days">(),
    command<"save_png", Async, &commands::save_png, "name", "dataUrl">(),
    command<"scope_counts", Async, &commands::scope_counts, "state", "days">(),
    command<"screen_context", Async, &commands::screen_context, "state">(),
    command<"set_paused", Async, &commands::set_paused, "state", "paused">(),
    command<"snapshot_image", Async, &commands::snapshot_image, "state", "path">(),
    command<"source_icon", Async, &commands::source_icon, "state", "app", "url">(),
    // Organisation and sync
    command<"cancel_join", Async, &commands::cancel_join, "pendingId">(),
    command<"confirm_join", Async, &commands::confirm_join, "app", "state", "pendingId",
            "displayName", "sharePast", "replace", "workApps", "workUrls">(),
    command<"join_start", Lane, &commands::join_start, "server", "email">(),
    command<"join_verify", Lane, &commands::join_verify, "app", "server", "email", "code",
            "orgId">(),
    command<"join_with_token", Lane, &commands::join_with_token, "app", "server", "token">(),
    command<"list_org_memory", Async, &commands::list_org_memory, "state", "kind", "query",
            "limit">(),
    command<"org_action", Lane, &commands::org_action, "app", "state", "body">(),
    command<"org_extras", Async, &commands::org_extras, "app", "state">(),
    command<"org_status", Async, &commands::org_status, "app">(),
    command<"set_item_shared", Async, &commands::set_item_shared, "state", "kind", "itemId",
            "shared">(),
    command<"set_memory_visibility", Async, &commands::set_memory_visibility, "state", "id",
            "visibility">(),
    command<"sync_ledger", Async, &commands::sync_ledger, "state", "before", "limit", "beforeId">(),
    command<"sync_now", Lane, &commands::sync_now, "app", "state">(),
    command<"sync_status", Async, &commands::sync_status, "app", "state">(),
    command<"sync_summary", Async, &commands::sync_summary, "state">(),
    // Memories, knowledge, signals and conversations
    command<"add_fact", Async, &commands::add_fact, "state", "memoryId", "subject", "attribute",
            "value">(),
    command<"aliases_of", Async, &commands::aliases_of, "state", "entityId">(),
    command<"conflicting_facts", Async, &commands::conflicting_facts, "state", "limit">(),
    command<"conversation_messages", Async, &commands::conversation_messages, "state", "id">(),
    command<"correct_fact", Async, &commands::correct_fact, "state", "id", "value">(),
    command<"delete_conversation", Async, &commands::delete_conversation, "state", "id">(),
    command<"entity_profile", Async, &commands::entity_profile, "app", "id", "force">(),
    command<"forget_term", Async, &commands::forget_term, "app", "state", "term">(),
    command<"list_conversations", Async, &commands::list_conversations, "state", "limit">(),
    command<"memory_detail", Async, &commands::memory_detail, "state", "id">(),
    command<"memory_facts", Async, &commands::memory_facts, "state", "ids">(),
    command<"memory_gaps", Async, &commands::memory_gaps, "state">(),
    command<"refresh_signals", Async, &commands::refresh_signals, "app", "state">(),
    command<"remove_alias", Async, &commands::remove_alias, "state", "entityId", "alias">(),
    command<"rename_conversation", Async, &commands::rename_conversation, "state", "id", "title">(),
    command<"retract_fact", Async, &commands::retract_fact, "state", "id">(),
    command<"set_alias", Async, &commands::set_alias, "state", "entityId", "alias">(),
    command<"set_pinned", Async, &commands::set_pinned, "state", "ids", "pinned">(),
    command<"signals", Async, &commands::signals, "state", "ms">(),
    command<"upcoming_dates", Async, &commands::upcoming_dates, "state", "days">(),
    command<"update_memory", Async, &commands::update_memory, "app", "state", "id", "edit",
            "before">(),
    // Meetings, the pill, dictation, files and integrations
    command<"delete_meeting", Async, &commands::delete_meeting, "app", "state", "id">(),
    command<"dictation_toggle", Async, &commands::dictation_toggle, "app", "state">(),
    command<"export_to_notion", Lane, &commands::export_to_notion, "app", "state", "title",
            "text">(),
    command<"list_connectors", Async, &commands::list_connectors, "state">(),
    command<"list_files", Async, &commands::list_files, "state", "limit">(),
    command<"mcp_config", Async, &commands::mcp_config, "state">(),
    command<"meeting_notes", Async, &commands::meeting_notes, "app", "id">(),
    command<"open_connectors_folder", Async, &commands::open_connectors_folder, "state">(),
    command<"open_meeting_audio", Async, &commands::open_meeting_audio, "state", "id", "reveal">(),
    // Searches: it looks the caller's names up and searches for the title.
    command<"pill_brief", Searches, &commands::pill_brief, "state", "title", "attendees">(),
    command<"pill_live_feed", Async, &commands::pill_live_feed, "state">(),
    command<"pill_recap", Async, &commands::pill_recap, "state">(),
    command<"preview_pill", Async, &commands::preview_pill, "app">(),
    command<"rename_speaker", Async, &commands::rename_speaker, "app", "state", "id", "label",
            "name">(),
    command<"run_connector", Lane, &commands::run_connector, "state", "id">(),
    command<"set_connector_secret", Async, &commands::set_connector_secret, "app", "id",
            "secret">(),
    command<"set_pill_wanted", Async, &commands::set_pill_wanted, "app", "wanted">(),
    command<"speaker_toolkit", Async, &commands::speaker_toolkit, "state", "fetch">(),
    // The board
    command<"add_board_link", Async, &commands::add_board_link, "state", "fromKey", "toKey",
            "label">(),
    command<"remove_board_link", Async, &commands::remove_board_link, "state", "id">(),
    command<"remove_board_node", Async, &commands::remove_board_node, "state", "key">(),
    command<"set_board_link_label", Async, &commands::set_board_link_label, "state", "id",
            "label">(),
    command<"set_board_note", Async, &commands::set_board_note, "state", "key", "text", "x", "y">(),
    // Updates through the organisation's mirror
    command<"check_update_mirrored", Async, &commands::check_update_mirrored, "app", "state">(),
    command<"install_update_mirrored", Async, &commands::install_update_mirrored, "app", "state">(),
    // Ask, memories, activities and recaps
    command<"add_note", Async, &commands::add_note, "app", "state", "text">(),
    command<"ask", Async, &commands::ask, "app", "state", "question", "history", "mode",
            "conversationId", "persist">(),
    command<"day_stats", Async, &commands::day_stats, "state", "ms">(),
    command<"delete_activity", Async, &commands::delete_activity, "app", "state", "id">(),
    command<"engine_status", Async, &commands::engine_status, "state">(),
    command<"get_activity", Async, &commands::get_activity, "state", "id">(),
    command<"list_activities", Async, &commands::list_activities, "state", "before", "limit">(),
    command<"list_decisions", Async, &commands::list_decisions, "state", "since">(),
    // Searches: with a query it runs a search to its time bound.
    command<"list_memories", Searches, &commands::list_memories, "state", "query", "keptOnly",
            "limit", "droppedOnly">(),
    command<"memory_feedback", Async, &commands::memory_feedback, "state", "ids", "feedback">(),
    command<"process_now", Lane, &commands::process_now, "state">(),
    command<"recap", Async, &commands::recap, "app", "ms", "force", "week", "span">(),
    command<"search", Searches, &commands::search, "state", "query", "limit">(),
    command<"wipe_all", Lane, &commands::wipe_all, "app", "state">(),
    // Knowledge, tasks, signals and the board's layout
    command<"board", Async, &commands::board, "state", "since", "maxNodes", "minMentions",
            "maxMemories">(),
    command<"circle", Async, &commands::circle, "state">(),
    command<"entity_memories", Async, &commands::entity_memories, "state", "id", "limit">(),
    command<"graph", Async, &commands::graph, "state", "maxNodes", "minMentions">(),
    command<"list_entities", Async, &commands::list_entities, "state", "kind", "query", "limit">(),
    command<"list_tasks", Async, &commands::list_tasks, "state", "status", "limit">(),
    command<"rank_signals", Async, &commands::rank_signals, "app", "state", "ids">(),
    command<"set_board_position", Async, &commands::set_board_position, "state", "key", "x", "y">(),
    command<"set_signal_state", Async, &commands::set_signal_state, "app", "state", "id",
            "newState">(),
    command<"set_task_status", Async, &commands::set_task_status, "state", "id", "status">(),
    command<"upcoming_events", Async, &commands::upcoming_events, "state", "hours">(),
    // Meetings
    command<"list_meetings", Async, &commands::list_meetings, "state", "limit">(),
    command<"meeting_summary", Async, &commands::meeting_summary, "state", "id", "transcript">(),
    command<"recording_status", Async, &commands::recording_status, "state">(),
    command<"rename_meeting", Async, &commands::rename_meeting, "app", "state", "id", "title">(),
    command<"start_meeting", Async, &commands::start_meeting, "app", "state", "title",
            "voiceNote">(),
    command<"stop_meeting", Async, &commands::stop_meeting, "app", "state">(),
    // Notion and labels
    command<"disconnect_notion", Async, &commands::disconnect_notion, "app", "state">(),
    command<"exclude_label", Async, &commands::exclude_label, "state", "id">(),
    command<"export_labels", Async, &commands::export_labels, "state">(),
    command<"labels_status", Async, &commands::labels_status, "state">(),
    command<"notion_status", Async, &commands::notion_status, "app", "state">(),
    command<"send_labels_now", Lane, &commands::send_labels_now, "state">(),
    command<"set_notion_token", Async, &commands::set_notion_token, "app", "state", "token">(),
    command<"sync_notion_now", Lane, &commands::sync_notion_now, "app", "state">(),
    // Files and backups
    command<"backup_now", Lane, &commands::backup_now, "app", "state">(),
    command<"backup_status", Async, &commands::backup_status, "app", "state">(),
    command<"disable_backups", Async, &commands::disable_backups, "app", "state">(),
    command<"file_stats", Async, &commands::file_stats, "state">(),
    command<"reindex_files", Lane, &commands::reindex_files, "state">(),
    command<"restore_backup", Lane, &commands::restore_backup, "app", "state", "path",
            "passphrase">(),
    command<"save_markdown", Async, &commands::save_markdown, "state", "name", "text">(),
    command<"search_files", Async, &commands::search_files, "state", "query", "limit">(),
    command<"set_backup_passphrase", Async, &commands::set_backup_passphrase, "app", "state",
            "passphrase">(),
    // Settings, shortcuts and the system
    command<"accept_org_consent", Async, &commands::accept_org_consent, "app", "state",
            "displayName", "workApps", "workUrls">(),
    command<"choose_index_folder", Async, &commands::choose_index_folder, "app">(),
    command<"get_privacy_lists", Async, &commands::get_privacy_lists>(),
    command<"get_settings", Async, &commands::get_settings, "state">(),
    command<"get_shortcuts", Async, &commands::get_shortcuts>(),
    command<"leave_org", Async, &commands::leave_org, "app", "state">(),
    command<"open_file", Async, &commands::open_file, "path">(),
    command<"open_link", Async, &commands::open_link, "url">(),
    command<"reset_accessibility", Async, &commands::reset_accessibility>(),
    command<"reveal_file", Async, &commands::reveal_file, "path">(),
    command<"set_launch_at_login", Async, &commands::set_launch_at_login, "enabled">(),
    command<"set_shortcut", Async, &commands::set_shortcut, "app", "state", "which", "accel">(),
    command<"update_settings", Async, &commands::update_settings, "app", "state", "settings">(),
    // The AI engine and cloud keys
    command<"ai_engine_status", Async, &commands::ai_engine_status, "state">(),
    command<"has_cloud_key", Async, &commands::has_cloud_key, "app", "provider">(),
    command<"list_cloud_models", Async, &commands::list_cloud_models, "app", "provider">(),
    command<"quobel_files_size", Async, &commands::quobel_files_size, "state">(),
    command<"remove_quobel_files", Lane, &commands::remove_quobel_files, "app", "state">(),
    command<"set_cloud_key", Async, &commands::set_cloud_key, "app", "state", "provider", "key">(),
    command<"test_cloud_engine", Lane, &commands::test_cloud_engine, "app", "state">(),
};

static_assert(kRows.size() == kCommandCount);

// The rows ordered by name length, then name; `kFirstOfLength[n]` is the first row whose name
// is n bytes long, `kFirstOfLength[n + 1]` the end of them.
constexpr auto kSorted = [] {
    auto rows = kRows;
    std::sort(rows.begin(), rows.end(), [](const CommandRow& a, const CommandRow& b) {
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    return rows;
}();

constexpr auto kFirstOfLength = [] {
    std::array<uint16_t, kLongestCommand + 2> first{};
    size_t row = 0;
    for (size_t length = 0; length < first.size(); ++length) {
        while (row < kSorted.size() && kSorted[row].name.size() < length) ++row;
        first[length] = static_cast<uint16_t>(row);
    }
    return first;
}();

constexpr bool names_unique() {
    for (size_t i = 1; i < kSorted.size(); ++i)
        if (kSorted[i - 1].name == kSorted[i].name) return false;
    return true;
}
static_assert(names_unique(), "a command name is listed twice");

}  // namespace

const CommandRow* find_command(std::string_view name) noexcept {
    const size_t length = name.size();
    if (length < kShortestCommand || length > kLongestCommand) return nullptr;
    for (size_t i = kFirstOfLength[length]; i < kFirstOfLength[length + 1]; ++i)
        if (std::memcmp(kSorted[i].name.data(), name.data(), length) == 0) return &kSorted[i];
    return nullptr;
}

std::span<const CommandRow> command_rows() noexcept {
    return kSorted;
}

}  // namespace kv::bridge
