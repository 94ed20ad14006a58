// The groups of commands that are built: every name of the window and pill group, the
// settings and system group, the AI engine group, the memory and knowledge groups, the
// capture and status groups and the activity group has a body in the table.
#include <gtest/gtest.h>

#include "bridge/command_table.h"

namespace kv::bridge {
namespace {

TEST(CommandGroups, TheBuiltGroupsHaveBodies) {
    const char* names[] = {
        // windows and the pill
        "copy_text", "dismiss_pill", "hide_overlay", "notch_drag", "notch_hide", "notch_reset",
        "notch_resize", "notch_show", "notch_snap", "open_main", "open_settings_pane", "quit_app",
        "restart_app", "set_fullscreen", "show_overlay", "show_pill", "choose_backup_file",
        "preview_pill", "set_pill_wanted",
        // settings, shortcuts and the system
        "get_settings", "update_settings", "get_shortcuts", "set_shortcut", "open_file",
        "reveal_file", "open_link", "set_launch_at_login", "choose_index_folder",
        // the AI engine and cloud keys
        "ai_engine_status", "test_cloud_engine", "quobel_files_size", "remove_quobel_files",
        "has_cloud_key", "set_cloud_key", "list_cloud_models",
        // memories
        "list_memories", "memory_feedback", "day_stats", "list_decisions", "memory_detail",
        "update_memory", "set_pinned", "forget_term",
        // facts, entities and tasks
        "memory_facts", "add_fact", "correct_fact", "retract_fact", "conflicting_facts",
        "upcoming_dates", "aliases_of", "set_alias", "remove_alias", "list_entities",
        "entity_memories", "list_tasks", "set_task_status",
        // capture, the screen and privacy
        "capture_now", "set_paused", "screen_context", "source_icon", "snapshot_image",
        "rescope_recent", "scope_counts", "get_privacy_lists", "request_accessibility",
        "request_screen_recording", "reset_accessibility", "record_screen",
        // status and diagnostics
        "get_status", "engine_status", "hardware_report", "get_permissions", "diagnostics_bundle",
        // activities
        "list_activities", "get_activity", "delete_activity", "search", "add_note", "wipe_all",
        "process_now"};
    for (const char* name : names) {
        const CommandRow* row = find_command(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_TRUE(row->built) << name;
    }
}

}  // namespace
}  // namespace kv::bridge
