// The Settings page's commands through the dispatcher, on a real encrypted database: what
// update_settings saves of each field, what it keeps of the live record however old the page's
// copy is, what it refuses, and what follows a change; get_settings; the two shortcuts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bridge/command_caller.h"
#include "commands/signal_commands.h"
#include "engine/user_note.h"
#include "state/pause.h"
#include "store/settings_salvage.h"
#include "store/settings_store.h"
#include "support/shell_fixture.h"

namespace kv::commands {
namespace {

using nlohmann::json;
using testing::CommandCaller;

class SettingsCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::reset_shell_values();
        state = &program.manage_state();
    }
    void TearDown() override {
        // A changed why starts the signals refresh on a thread of its own; it ends first.
        while (commands::running_signal_refreshes() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        testing::reset_shell_values();
    }

    // The document as the page holds it after get_settings.
    json page_copy() {
        std::string answer = program.call("get_settings");
        EXPECT_TRUE(answer.starts_with("ok: ")) << answer;
        return json::parse(answer.substr(4));
    }
    // update_settings with this document; the answer as the page gets it.
    std::string save(const json& settings) {
        return program.call("update_settings", {{"settings", settings}});
    }
    json saved_json(const json& settings) {
        std::string answer = save(settings);
        EXPECT_TRUE(answer.starts_with("ok: ")) << answer;
        return answer.starts_with("ok: ") ? json::parse(answer.substr(4)) : json();
    }
    store::Settings saved() { return testing::saved_settings(*state); }
    store::Settings live() { return *base::lock(state->settings); }
    std::vector<shell::Payload> emitted(std::string_view event) { return program.emitted(event); }

    CommandCaller program;
    state::AppState* state = nullptr;
};

TEST_F(SettingsCommands, EachFieldIsCleanedAsTheTableSays) {
    struct Case {
        json given;     // members over the page's copy
        json expected;  // members of the saved document
    };
    std::vector<json> ten_spots;
    for (int i = 0; i < 10; ++i)
        ten_spots.push_back({{"display", "d" + std::to_string(i)}, {"x", i}});
    ten_spots.insert(ten_spots.begin(), json{{"display", ""}, {"x", 99}});
    const Case cases[] = {
        {{{"intervalSecs", 0}, {"idleMinutes", 0}, {"rawRetentionDays", -5}},
         {{"intervalSecs", 2}, {"idleMinutes", 1}, {"rawRetentionDays", 0}}},
        {{{"intervalSecs", 1}, {"idleMinutes", 61}, {"rawRetentionDays", 10000}},
         {{"intervalSecs", 2}, {"idleMinutes", 60}, {"rawRetentionDays", 3650}}},
        {{{"intervalSecs", 2}}, {{"intervalSecs", 2}}},
        {{{"intervalSecs", 60}}, {{"intervalSecs", 60}}},
        {{{"intervalSecs", 500}, {"notchHiddenUntil", -3}, {"notchHiddenMeeting", -1}},
         {{"intervalSecs", 60}, {"notchHiddenUntil", 0}, {"notchHiddenMeeting", 0}}},
        {{{"pillPeekMins", 15}}, {{"pillPeekMins", 20}}},
        {{{"pillPeekMins", 5}}, {{"pillPeekMins", 5}}},
        {{{"pillPeekMins", 10}}, {{"pillPeekMins", 10}}},
        {{{"pillPeekMins", 30}}, {{"pillPeekMins", 30}}},
        {{{"notchPosition", "Menubar"}}, {{"notchPosition", "top-center"}}},
        {{{"notchPosition", "menubar"}}, {{"notchPosition", "menubar"}}},
        {{{"notchPosition", "bottom-center"}}, {{"notchPosition", "bottom-center"}}},
        {{{"engine", "ollama"}, {"pillDensity", "dense"}},
         {{"engine", "quobel"}, {"pillDensity", "regular"}}},
        {{{"engine", "anthropic"}, {"pillDensity", "compact"}},
         {{"engine", "anthropic"}, {"pillDensity", "compact"}}},
        {{{"excludedApps", {" Slack ", "slack", "", "Mail"}}},
         {{"excludedApps", {"Slack", "Mail"}}}},
        {{{"purposeHow", {"a", "A ", "b", "c", "d", "e", "f", "g", "h", std::string(200, 'x')}}},
         {{"purposeHow", {"a", "b", "c", "d", "e", "f", "g"}}}},
        {{{"purposeHow", {std::string(200, 'x')}},
          {"purposeWhy", "  " + std::string(1200, 'w') + " "}},
         {{"purposeHow", {std::string(160, 'x')}}, {"purposeWhy", std::string(1000, 'w')}}},
        {{{"displayName", "  " + std::string(50, 'n') + "  "},
          {"model", " m.gguf "},
          {"cloudAskModel", " gpt-4o\t"}},
         {{"displayName", std::string(40, 'n')}, {"model", "m.gguf"}, {"cloudAskModel", "gpt-4o"}}},
        {{{"morningBriefAt", " 7:5 "}, {"eveningBriefAt", "24:00"}},
         {{"morningBriefAt", "07:05"}, {"eveningBriefAt", ""}}},
        {{{"pillFree", ten_spots}},
         {{"pillFree",
           {{{"display", "d0"}, {"x", 0.0}, {"y", 0.0}, {"anchorX", "left"}, {"anchorY", "top"}},
            {{"display", "d1"}, {"x", 1.0}, {"y", 0.0}, {"anchorX", "left"}, {"anchorY", "top"}},
            {{"display", "d2"}, {"x", 2.0}, {"y", 0.0}, {"anchorX", "left"}, {"anchorY", "top"}},
            {{"display", "d3"}, {"x", 3.0}, {"y", 0.0}, {"anchorX", "left"}, {"anchorY", "top"}},
            {{"display", "d4"}, {"x", 4.0}, {"y", 0.0}, {"anchorX", "left"}, {"anchorY", "top"}},
            {{"display", "d5"}, {"x", 5.0}, {"y", 0.0}, {"anchorX", "left"}, {"anchorY", "top"}},
            {{"display", "d6"}, {"x", 6.0}, {"y", 0.0}, {"anchorX", "left"}, {"anchorY", "top"}},
            {{"display", "d7"},
             {"x", 7.0},
             {"y", 0.0},
             {"anchorX", "left"},
             {"anchorY", "top"}}}}}},
    };
    for (const auto& c : cases) {
        json page = page_copy();
        for (const auto& [key, value] : c.given.items()) page[key] = value;
        json answer = saved_json(page);
        json stored = json::parse(saved().serialize());
        for (const auto& [key, value] : c.expected.items()) {
            EXPECT_EQ(answer[key], value) << key << " for " << c.given;
            EXPECT_EQ(stored[key], value) << key << " for " << c.given;
        }
    }
}

TEST_F(SettingsCommands, WhatOnlyTheProgramWritesSurvivesAnOldPage) {
    json page = page_copy();  // the page opens ...
    // ... and meanwhile the program writes: a shortcut, a learned weight, a backup.
    EXPECT_TRUE(program.call("set_shortcut", {{"which", "recall"}, {"accel", "Ctrl+Alt+K"}})
                    .starts_with("ok: "));
    ASSERT_TRUE(store::change_settings(state->settings, state->store, [](store::Settings& s) {
        s.signalWeights["task"] = 0.7;
        s.lastBackupAt = 1'741'305'600'000;
        s.pillGreeted = true;
        s.pillLayoutV = 3;
        return ok();
    }));
    // The page saves what it read, with a forged policy and older flags.
    page["displayName"] = "Ada";
    page["capturePolicy"] = {{"orgId", "evil"}, {"forbiddenApps", json::array()}};
    page["pillGreeted"] = false;
    page["pillLayoutV"] = 1;
    page["signalWeights"] = {{"task", 5.0}};
    json answer = saved_json(page);
    for (const store::Settings& s : {saved(), live()}) {
        EXPECT_EQ(s.recallShortcut, "Ctrl+Alt+K");
        EXPECT_EQ(s.signalWeights.at("task").value(), 0.7);
        EXPECT_EQ(s.lastBackupAt, 1'741'305'600'000);
        EXPECT_EQ(s.capturePolicy, std::nullopt);
        EXPECT_TRUE(s.pillGreeted);
        EXPECT_EQ(s.pillLayoutV, 3u);
        EXPECT_EQ(s.displayName, "Ada");
    }
    EXPECT_EQ(answer["recallShortcut"], "Ctrl+Alt+K");
    EXPECT_EQ(answer["capturePolicy"], nullptr);

    // A page that gives one key changes that field alone.
    store::Settings before = live();
    before.excludedApps = {"KeePassXC"};
    *base::lock(state->settings) = before;
    json one = saved_json({{"displayName", "Lin"}});
    before.displayName = "Lin";
    EXPECT_EQ(live(), before);
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(one["excludedApps"], json::array({"KeePassXC"}));
}

TEST_F(SettingsCommands, TheTesterTokenNeverReachesThePage) {
    EXPECT_EQ(page_copy()["testerToken"], "");
    json with_token = saved_json({{"testerToken", "  tk-secret  "}});
    EXPECT_EQ(with_token["testerToken"], "(set)");
    EXPECT_EQ(live().testerToken, "tk-secret");
    // Sent back as the page shows it, the stored token stays; an empty one clears it.
    json page = page_copy();
    EXPECT_EQ(page["testerToken"], "(set)");
    page["displayName"] = "Ada";
    EXPECT_EQ(saved_json(page)["testerToken"], "(set)");
    EXPECT_EQ(saved().testerToken, "tk-secret");
    EXPECT_EQ(saved_json({{"testerToken", ""}})["testerToken"], "");
    EXPECT_EQ(saved().testerToken, "");
    // get_settings right after update_settings answers what update_settings answered.
    EXPECT_EQ(program.call("get_settings"), save({{"displayName", "Bo"}}));
}

TEST_F(SettingsCommands, ADocumentThatCannotBeReadSavesNothing) {
    const std::string prefix = "error: invalid args `settings` for command `update_settings`: ";
    struct Case {
        json args;
        std::string expected;
    };
    const Case cases[] = {
        {{{"settings", 5}}, prefix + "invalid type: integer `5`, expected struct Settings"},
        {{{"settings", nullptr}}, prefix + "invalid type: null, expected struct Settings"},
        {{{"settings", {{"excludedApps", {"Slack", 3}}}}},
         prefix + "invalid type: integer `3`, expected a string"},
        {{{"settings", {{"pillFree", {{{"display", "d"}, {"x", "12"}}}}}}},
         prefix + "invalid type: string \"12\", expected f64"},
        {json::object(), prefix + "command update_settings missing required key settings"},
    };
    const std::string before = saved().serialize(), live_before = live().serialize();
    for (const auto& c : cases) {
        EXPECT_EQ(program.call("update_settings", c.args), c.expected);
        EXPECT_EQ(saved().serialize(), before);
    }
    EXPECT_EQ(live().serialize(), live_before);
}

TEST_F(SettingsCommands, UnsafeValuesAreRefusedAndChangeNothing) {
    struct Case {
        json given;
        std::string expected;
    };
    const Case cases[] = {
        {{{"model", "../../../../etc/passwd"}},
         "error: The model must be a file name, without \"/\" or \"..\": ../../../../etc/passwd"},
        {{{"model", "sub/model.gguf"}},
         "error: The model must be a file name, without \"/\" or \"..\": sub/model.gguf"},
        {{{"model", "..gguf"}},
         "error: The model must be a file name, without \"/\" or \"..\": ..gguf"},
        {{{"backupFolder", "../../escape"}},
         "error: The backup folder must be a full path, beginning with \"/\": ../../escape"},
        {{{"markdownFolder", "notes"}},
         "error: The notes folder must be a full path, beginning with \"/\": notes"},
        {{{"indexFolders", {"/home/a", "docs"}}},
         "error: The indexed folder must be a full path, beginning with \"/\": docs"},
        {{{"displayName", std::string("A\0da", 4)}},
         "error: The setting displayName may not hold a NUL character"},
        {{{"excludedApps", {std::string("Sl\0ack", 6)}}},
         "error: The setting excludedApps may not hold a NUL character"},
        {{{"intervalSecs", 10}, {"backupFolder", "rel"}},
         "error: The backup folder must be a full path, beginning with \"/\": rel"},
    };
    const std::string before = saved().serialize(), live_before = live().serialize();
    for (const auto& c : cases) {
        json page = page_copy();
        for (const auto& [key, value] : c.given.items()) page[key] = value;
        EXPECT_EQ(save(page), c.expected) << c.given.dump();
        EXPECT_EQ(saved().serialize(), before) << c.given.dump();
    }
    EXPECT_EQ(live().serialize(), live_before);
    // Full paths, an empty folder and a plain file name are taken.
    json page = page_copy();
    page["backupFolder"] = "/srv/backups";
    page["markdownFolder"] = "";
    page["model"] = "Qwen3-8B-Q4_K_M.gguf";
    const json kept = saved_json(page);
    EXPECT_EQ(kept["backupFolder"], "/srv/backups");
    EXPECT_EQ(kept["model"], "Qwen3-8B-Q4_K_M.gguf");
}

TEST_F(SettingsCommands, AChangedListOverItsCapIsRefusedAndAStoredOneNeverBlocksASave) {
    auto many = [](size_t n, std::string_view stem) {
        std::vector<std::string> out;
        for (size_t i = 0; i < n; ++i) out.push_back(std::string(stem) + std::to_string(i));
        return out;
    };
    struct Case {
        const char* key;
        std::vector<std::string> given;
        std::string expected;  // the refusal, or "" when saved
    };
    std::vector<std::string> repeated = many(1'000, "App");
    for (const std::string& name : many(1'000, "APP")) repeated.push_back(" " + name);
    const Case cases[] = {
        {"excludedApps", many(1'001, "App"),
         "error: At most 1000 programs never to capture can be given at once; 1001 were given."},
        {"excludedUrlPatterns", many(1'001, "*.example"),
         "error: At most 1000 addresses never to capture can be given at once; 1001 were "
         "given."},
        {"workApps", many(5'000, "App"),
         "error: At most 1000 work programs can be given at once; 5000 were given."},
        {"workUrlPatterns", many(1'001, "*.work"),
         "error: At most 1000 work addresses can be given at once; 1001 were given."},
        {"indexFolders", many(101, "/home/ann/f"),
         "error: At most 100 folders to index can be given at once; 101 were given."},
        // The cap counts the list once cleaned: 2,000 entries that are 1,000 names are taken.
        {"excludedApps", repeated, ""},
        {"indexFolders", many(100, "/home/ann/f"), ""},
    };
    for (const Case& c : cases) {
        const std::string before = saved().serialize();
        json page = page_copy();
        page[c.key] = c.given;
        const std::string answer = save(page);
        if (c.expected.empty()) {
            EXPECT_TRUE(answer.starts_with("ok: ")) << c.key << ": " << answer.substr(0, 200);
        } else {
            EXPECT_EQ(answer, c.expected) << c.key;
            EXPECT_EQ(saved().serialize(), before) << c.key;
        }
    }
    EXPECT_EQ(live().excludedApps, many(1'000, "App"));

    // A list stored before there were caps (20,000 programs) is kept through every later save
    // that leaves it as it is, the page's whole copy of it included; it may shrink, never grow.
    ASSERT_TRUE(store::change_settings(state->settings, state->store, [&](store::Settings& next) {
        next.excludedApps = many(20'000, "Old");
        return ok();
    }));
    json page = page_copy();
    page["displayName"] = "Ada";
    const json kept = saved_json(page);
    EXPECT_EQ(kept["displayName"], "Ada");
    EXPECT_EQ(saved().excludedApps.size(), 20'000u);
    EXPECT_TRUE(save({{"aboutMe", "gardener"}}).starts_with("ok: "));
    page = page_copy();
    page["excludedApps"].push_back("Slack");
    EXPECT_EQ(save(page),
              "error: At most 1000 programs never to capture can be given at once; 20001 were "
              "given.");
    EXPECT_EQ(saved().excludedApps.size(), 20'000u);
    EXPECT_EQ(saved().aboutMe, "gardener");
    page = page_copy();
    page["excludedApps"].erase(page["excludedApps"].begin());
    EXPECT_TRUE(save(page).starts_with("ok: "));
    EXPECT_EQ(saved().excludedApps.size(), 19'999u);
}

// An entry stored before there was a bound (5,000 characters) is kept as it is and never
// blocks adding another; an entry the user gives past the bound is refused with its own length.
TEST_F(SettingsCommands, AStoredLongEntryNeverBlocksAddingAnother) {
    const std::string old_entry(5'000, 'o');
    ASSERT_TRUE(store::change_settings(state->settings, state->store, [&](store::Settings& next) {
        next.excludedApps = {old_entry};
        return ok();
    }));
    json page = page_copy();
    page["excludedApps"].push_back("Slack");
    const std::string answer = save(page);
    EXPECT_TRUE(answer.starts_with("ok: ")) << answer.substr(0, 300);
    EXPECT_EQ(saved().excludedApps, (std::vector<std::string>{old_entry, "Slack"}));

    page = page_copy();
    page["excludedApps"].push_back(std::string(1'200, 'n'));
    EXPECT_EQ(save(page),
              "error: At most 1000 characters can be given for an entry of programs never to "
              "capture; 1200 were given.");
    EXPECT_EQ(saved().excludedApps, (std::vector<std::string>{old_entry, "Slack"}));
}

TEST_F(SettingsCommands, WhatFollowsAChange) {
    state->engine_wake->store(false);
    state->files_rescan->store(false);
    // Nothing that matters changed: no wake, no rescan, no event.
    saved_json({{"displayName", "Ada"}});
    EXPECT_FALSE(state->engine_wake->load());
    EXPECT_FALSE(state->files_rescan->load());
    EXPECT_TRUE(emitted("notch-position").empty());
    EXPECT_TRUE(emitted("settings-changed").empty());

    saved_json({{"engine", "openai"}});
    EXPECT_TRUE(state->engine_wake->exchange(false));
    saved_json({{"indexFolders", {"/home/ada/docs"}}});
    EXPECT_TRUE(state->files_rescan->exchange(false));
    EXPECT_FALSE(state->engine_wake->load());
    saved_json({{"indexFiles", true}});
    EXPECT_TRUE(state->files_rescan->exchange(false));

    // Contacts turned on: the live import time starts again, the saved one and the answer stay.
    ASSERT_TRUE(store::change_settings(state->settings, state->store, [](store::Settings& s) {
        s.contactsLastSyncAt = 500;
        return ok();
    }));
    json answer = saved_json({{"contactsEnabled", true}});
    EXPECT_EQ(answer["contactsLastSyncAt"], 500);
    EXPECT_EQ(saved().contactsLastSyncAt, 500);
    EXPECT_EQ(live().contactsLastSyncAt, 0);
    EXPECT_TRUE(state->engine_wake->exchange(false));

    // "notch-position" only for a new position, which the notch then takes.
    saved_json({{"notchPosition", "bottom-center"}});
    saved_json({{"notchPosition", "bottom-center"}, {"displayName", "Lin"}});
    saved_json({{"notchPosition", "nowhere"}});
    EXPECT_EQ(emitted("notch-position"),
              (std::vector<shell::Payload>{"bottom-center", "top-center"}));

    // The engine speaks of the user by the saved name and about-me text.
    saved_json({{"displayName", " Ada "}, {"aboutMe", " I run the lab. "}});
    EXPECT_EQ(engine::cached_display_name(), "Ada");
    EXPECT_EQ(engine::cached_about_me(), "I run the lab.");
}

// Stored lists of what is never captured that could not be read hold capture paused, said on
// the status line, until the user saves the Settings; a pause of the user's own is left alone.
TEST_F(SettingsCommands, ListsThatCouldNotBeReadHoldCaptureUntilTheSettingsAreSaved) {
    const std::string cut = R"({"intervalSecs": 7, "excludedApps": ["Signal", "KeeP)";
    ASSERT_TRUE(lock(state->store)
                    ->db()
                    .exec("INSERT OR REPLACE INTO settings(key, value) VALUES ('settings', '" +
                          cut + "')"));
    (void)lock(state->store)->load_settings();
    const std::optional<std::string> lost = store::lost_privacy_lists();
    ASSERT_EQ(lost, "field `excludedApps` could not be read");
    const std::string line = state::pause_for_lost_privacy_lists(*state, *lost);
    EXPECT_EQ(line,
              "Capture is paused: the never-capture lists of your Settings could not be read "
              "(field `excludedApps` could not be read). Check them in Settings and save to "
              "resume capture.");
    EXPECT_TRUE(state->paused.load());
    EXPECT_EQ(lock(state->capture_status)->detail, line);

    json page = page_copy();
    page["excludedApps"] = {"Signal", "KeePassXC"};
    ASSERT_TRUE(save(page).starts_with("ok: "));
    EXPECT_FALSE(state->paused.load());
    EXPECT_EQ(lock(state->capture_status)->detail, std::nullopt);
    EXPECT_EQ(store::lost_privacy_lists(), std::nullopt);

    // A later save does not undo a pause the user chose.
    state::set_paused(*state, true);
    ASSERT_TRUE(save(page_copy()).starts_with("ok: "));
    EXPECT_TRUE(state->paused.load());
}

TEST_F(SettingsCommands, AFailedSaveChangesNothingButTheRescanFlag) {
    state->files_rescan->store(false);
    const std::string live_before = live().serialize();
    ASSERT_TRUE(lock(state->store)->db().exec("DROP TABLE settings"));
    std::string answer = save({{"indexFolders", {"/data"}}, {"engine", "openai"}});
    EXPECT_TRUE(answer.starts_with("error: ") && answer.find("settings") != std::string::npos)
        << answer;
    EXPECT_EQ(live().serialize(), live_before);
    EXPECT_TRUE(state->files_rescan->load());  // set before the save, as the indexer expects
    EXPECT_FALSE(state->engine_wake->load());
}

TEST_F(SettingsCommands, TheShortcutsAreReadAndSetByTheirOwnCommands) {
    const std::string defaults =
        R"(ok: {"recall":"Ctrl+Alt+Space","dictate":"Ctrl+Alt+Shift+Space","recallLabel":"Ctrl+Alt+Space",)"
        R"("dictateLabel":"Ctrl+Alt+Shift+Space","recallDefault":"Ctrl+Alt+Space","dictateDefault":"Ctrl+Alt+Shift+Space"})";
    EXPECT_EQ(program.call("get_shortcuts"), defaults);
    for (const char* which : {"dictation", "Recall", ""})
        EXPECT_EQ(program.call("set_shortcut", {{"which", which}, {"accel", "Ctrl+K"}}),
                  "error: Unknown shortcut");
    EXPECT_EQ(program.call("set_shortcut", {{"accel", "Ctrl+K"}}),
              "error: invalid args `which` for command `set_shortcut`: command set_shortcut "
              "missing required key which");

    std::string set = program.call("set_shortcut", {{"which", "dictate"}, {"accel", "Ctrl+Alt+D"}});
    EXPECT_NE(set.find(R"("dictate":"Ctrl+Alt+D")"), std::string::npos) << set;
    EXPECT_EQ(program.call("get_shortcuts"), set);
    EXPECT_EQ(saved().dictateShortcut, "Ctrl+Alt+D");
    ASSERT_EQ(emitted("shortcuts-changed").size(), 1u);
    EXPECT_EQ(emitted("shortcuts-changed")[0], shell::Payload::parse(set.substr(4)));
    // No accelerator: back to the default, stored as the empty text.
    EXPECT_EQ(program.call("set_shortcut", {{"which", "dictate"}, {"accel", nullptr}}), defaults);
    EXPECT_EQ(saved().dictateShortcut, "");
}

}  // namespace
}  // namespace kv::commands
