#include "app/startup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/app_windows.h"
#include "app/start_cleanup.h"
#include "base/clock.h"
#include "commands/settings_commands.h"
#include "engine/backup_job.h"
#include "engine/user_note.h"
#include "meetings/recorder.h"
#include "platform/memory_keyring.h"
#include "platform/process.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"
#include "shell/headless/headless_host.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/shell_services.h"
#include "store/memory_sweep.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/child.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/thread_lines.h"
#include "sync/membership.h"
#include "sync/seat_code.h"
#include "vault/vault.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Whether a thread of this process carries `name` (as the system shows it).
bool thread_named(std::string_view name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm = testing::read_text(task.path() / "comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == name) return true;
    }
    return false;
}

// A start-up in a data folder of its own, with an in-memory keyring and the headless host. Its
// XDG folders are its own too: start-up registers the program as the handler of its links.
struct Start {
    TempDir home;
    ScopedEnv env;
    platform::MemoryKeyring keyring;
    shell::AppConfig config = build_config();
    shell::HeadlessHost host{config};
    testing::LogCapture log;

    fs::path data_dir() const { return home / "data/nested/com.kovalune.desktop"; }

    Start() {
        env.set("XDG_DATA_HOME", (home / "data/nested").string())
            .set("XDG_CONFIG_HOME", (home / "config").string())
            .set("XDG_DATA_DIRS", (home / "system-data").string())
            .set("XDG_CONFIG_DIRS", (home / "system-config").string())
            // No session bus: start-up must not turn on the accessibility of the desktop this
            // runs on.
            .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string());
    }

    // Before the exit: waits (bounded) until the thread "startup" has done its batches.
    void wait_for_startup_work(state::App& app) {
        host.post([&app] {
            EXPECT_TRUE(testing::eventually(
                [&app] {
                    auto state = app.state();
                    return state && !state->startup_work.load();
                },
                std::chrono::seconds(20)));
        });
    }

    // Runs the loop until setup is done, then asks for an exit with `code`.
    int run(state::App& app, int code = 0) {
        host.post([this, code] { host.request_exit(code); });
        return run_loop(app);
    }
    std::vector<std::string> emitted(std::string_view event) const {
        std::vector<std::string> out;
        for (auto& c : host.calls_of("emit"))
            if (c["event"] == event) out.push_back(c["payload"].dump());
        return out;
    }
};

TEST(Startup, FirstStartPreparesTheDataFolderAndShutsDownInOrder) {
    Start s;
    state::App app(s.host, s.config, {"kovalune"}, s.keyring);
    app::install_windows(app);
    // While the loop runs (once it ends, capture stops): a new thread takes its name once it runs.
    bool capture_started = false, clipboard_started = false, engine_started = false;
    bool pointer_watch_started = true;
    s.host.post([&] {
        capture_started =
            testing::eventually([] { return thread_named("capture"); }, std::chrono::seconds(5));
        clipboard_started =
            testing::eventually([] { return thread_named("clipboard"); }, std::chrono::seconds(5));
        engine_started = testing::eventually([] { return thread_named("memory-engine"); },
                                             std::chrono::seconds(5));
        // Started before the engine's, if at all.
        pointer_watch_started = thread_named("notch-mouse");
    });
    EXPECT_EQ(s.run(app, 0), 0);

    EXPECT_TRUE(fs::is_regular_file(s.data_dir() / "connectors/_README.md"));
    EXPECT_TRUE(fs::is_regular_file(s.data_dir() / "connectors/_example-mcp.json.txt"));
    std::string header = testing::read_text(s.data_dir() / "memory.db").substr(0, 16);
    EXPECT_EQ(header.size(), 16u);
    EXPECT_NE(header, std::string("SQLite format 3\0", 16)) << "the database is encrypted";
    EXPECT_EQ(s.keyring.entries().count("com.kovalune.desktop.vault"), 1u);

    auto state = app.state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->db_path, s.data_dir() / "memory.db");
    EXPECT_EQ(state->resource_dir, fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_TRUE(state->files_rescan->load());
    EXPECT_FALSE(state->paused.load());
    EXPECT_FALSE(state->engine_wake->load());
    EXPECT_FALSE(lock(*state->recording)->recording);
    EXPECT_TRUE(capture_started) << "the capture loop runs";
    EXPECT_TRUE(clipboard_started) << "the clipboard watcher runs";
    EXPECT_TRUE(engine_started) << "the memory engine runs";
    EXPECT_FALSE(pointer_watch_started) << "a host without a pointer has no pointer watch";
    EXPECT_EQ(lock(state->settings)->pillLayoutV, 3u) << "a new document is moved to layout 3";

    // The capture loop and the memory engine write their own lines on their own threads,
    // whenever their cycle or pass comes.
    auto messages = s.log.messages();
    std::erase_if(messages,
                  [](const std::string& m) { return testing::from_background_thread(m); });
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "Kovalune 0.5.6 starting", "vault: created a new database key in the keyring",
                  "pill: layout 0 -> 3, top-center -> top-center, 0 free points forgotten",
                  "recall hotkey: Ctrl+Alt+Space", "dictation hotkey: Ctrl+Alt+Shift+Space",
                  "deep links: kovalune links now open " +
                      fs::read_symlink("/proc/self/exe").string() + " (the entry " +
                      (s.home / "data/nested/applications/com.kovalune.desktop.desktop").string() +
                      ", the default in " + (s.home / "config/mimeapps.list").string() + ")",
                  "pill: hello for 6s, then only when it has something to say",
                  "notch: notch at 870,-32 180x14", "notch: shown at 870,-32",
                  "exit requested (code Some(0))", "exiting"}));
}

TEST(Startup, PurgeAndPillLayoutOnAnExistingDatabase) {
    struct Case {
        uint32_t layout;
        const char* position;
        const char* new_position;  // nullptr: nothing changes
    };
    const Case cases[] = {
        {2, "menubar", "menubar"},   {2, "bottom-left", "top-center"}, {0, "", "top-center"},
        {3, "bottom-left", nullptr}, {7, "menubar", nullptr},
    };
    for (const auto& c : cases) {
        Start s;
        fs::create_directories(s.data_dir());
        {
            auto store = store::Store::open(s.data_dir(), s.keyring);
            ASSERT_TRUE(store) << store.error();
            ASSERT_TRUE(
                store->db().exec("INSERT INTO activities (app_name, started_at, ended_at) VALUES "
                                 "('LASTPASS', 1, 2), "
                                 "('keepassxc', 1, 2), ('Terminal', 1, 2)"));
            store::Settings settings = store::Settings::defaults();
            settings.pillLayoutV = c.layout;
            settings.notchPosition = c.position;
            settings.pillFree = {store::PillSpot{}, store::PillSpot{}};
            settings.displayName = "  Asha Rao ";
            settings.aboutMe = "Runs procurement.";
            ASSERT_TRUE(store->save_settings(settings));
        }
        state::App app(s.host, s.config, {"kovalune"}, s.keyring);
        app::install_windows(app);
        ASSERT_EQ(s.run(app), 0);
        auto state = app.state();
        ASSERT_TRUE(state);
        auto remaining =
            lock(state->store)->db().query_text("SELECT group_concat(app_name) FROM activities");
        EXPECT_EQ(remaining.value(), "Terminal");
        // The prompts know the user from the start.
        EXPECT_EQ(engine::cached_display_name(), "Asha Rao");
        EXPECT_EQ(engine::cached_about_me(), "Runs procurement.");
        engine::set_display_name("");
        engine::set_about_me("");

        auto live = *lock(state->settings);
        auto saved = lock(state->store)->load_settings();
        auto layout_lines = s.log.matching("pill: layout");
        if (c.new_position) {
            EXPECT_EQ(layout_lines, std::vector<std::string>{fmt::format(
                                        "pill: layout {} -> 3, {} -> {}, 2 free points forgotten",
                                        c.layout, c.position, c.new_position)});
            for (const auto* settings : {&live, &saved}) {
                EXPECT_EQ(settings->notchPosition, c.new_position);
                EXPECT_EQ(settings->pillLayoutV, 3u);
                EXPECT_TRUE(settings->pillFree.empty());
            }
        } else {
            EXPECT_TRUE(layout_lines.empty());
            EXPECT_EQ(saved.pillLayoutV, c.layout);
            EXPECT_EQ(live.notchPosition, c.position);
            EXPECT_EQ(live.pillFree.size(), 2u);
        }
    }
}

TEST(Startup, MemoriesStoredBeforeTheSecretScanAreSweptAtStart) {
    Start s;
    fs::create_directories(s.data_dir());
    {
        auto store = store::Store::open(s.data_dir(), s.keyring);
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store->db().exec(
            "INSERT INTO activities (id, app_name, started_at, ended_at) VALUES (1, 'Mail', 1, 2);"
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
            "organizations, "
            "dates, numbers, projects, decisions, keep, confidence, dropped, model, group_key, "
            "pinned, "
            "visibility) VALUES (1, 5, 'email', 'Sign-in', 'Your verification code is 482913. Do "
            "not "
            "share it.', '[]', '[]', '[]', '[\"482913\"]', '[]', '[]', 1, 0.9, 0, 'm', "
            "'mail|inbox', 0, '')"));
    }
    state::App app(s.host, s.config, {"kovalune"}, s.keyring);
    app::install_windows(app);
    s.wait_for_startup_work(app);
    ASSERT_EQ(s.run(app), 0);
    EXPECT_EQ(s.log.matching("sensitive: sweep"),
              std::vector<std::string>{"sensitive: sweep: 1 removed, 0 redacted, 0 made private"});
    EXPECT_EQ(lock(app.state()->store)->db().query_text("SELECT kind FROM memories").value(),
              "sensitive");
}

// An activity whose title and address are an address nested in itself ten thousand times once
// took down every start inside the sweep, before the marker was written. Now the sweep runs on
// the thread "startup" while the windows are served, cuts the row, stores its marker, and the
// second start has nothing left to do.
TEST(Startup, ANestedAddressInAnOlderDatabaseNeitherStopsNorRepeatsTheStart) {
    Start s;
    fs::create_directories(s.data_dir());
    std::string nested;
    for (int i = 0; i < 10'000; ++i) nested += "http://x/?a=";
    {
        auto store = store::Store::open(s.data_dir(), s.keyring);
        ASSERT_TRUE(store) << store.error();
        auto insert = store->db().prepare(
            "INSERT INTO activities (id, app_name, window_title, url, started_at, ended_at) "
            "VALUES (1, 'Browser', ?1, ?1, 1, 2)");
        ASSERT_TRUE(insert);
        insert->bind(1, nested);
        ASSERT_TRUE(insert->run());
    }
    state::App app(s.host, s.config, {"kovalune"}, s.keyring);
    app::install_windows(app);
    s.wait_for_startup_work(app);
    ASSERT_EQ(s.run(app), 0);
    auto store = lock(app.state()->store);
    EXPECT_TRUE(store->setting(store::kActivitySweepMarkerKey).value());
    EXPECT_FALSE(app::stored_secret_sweeps_owed(*store)) << "the next start holds nothing back";
    EXPECT_EQ(store->db()
                  .query_int64("SELECT length(window_title) <= 2048 AND length(url) <= 2048 FROM "
                               "activities WHERE id = 1")
                  .value(),
              1);
    EXPECT_EQ(s.log.matching("longer than 2048 bytes").size(), 1u) << "told once";
}

TEST(Startup, ASeatWithoutConsentKeepsCaptureWaitingAndTheAccessibilitySwitchAlone) {
    Start s;
    // The seat a join left in the keyring; start-up reads it from there.
    const store::OrgSeat seat{.orgId = "acme",
                              .orgName = "Acme",
                              .serverUrl = "http://127.0.0.1:9",
                              .seatEmail = "ann@acme.example"};
    ASSERT_TRUE(sync::membership::store_membership(s.keyring, sync::seat_code_for(seat, "secret"),
                                                   true, 1));
    sync::membership::forget_cache();
    struct Forget {
        ~Forget() {
            sync::membership::attach_keyring(nullptr);
            sync::membership::forget_cache();
        }
    } forget;
    state::App app(s.host, s.config, {"kovalune"}, s.keyring);
    app::install_windows(app);
    bool waited = false;
    s.host.post([&] {
        waited = testing::eventually(
            [&] { return !s.log.matching("capture: waiting for org consent").empty(); },
            std::chrono::seconds(5));
    });
    ASSERT_EQ(s.run(app), 0);
    EXPECT_TRUE(waited) << "the capture loop waits for consent";
    EXPECT_EQ(s.log.matching("capture: waiting for org consent").size(), 1u);
    EXPECT_TRUE(s.log.matching("capture: the desktop's accessibility").empty())
        << "the switch is not even asked for while consent is missing";
    EXPECT_EQ(lock(app.state()->store)->db().query_int64("SELECT COUNT(*) FROM activities").value(),
              0);
}

TEST(Startup, TheEndOfTheLoopStopsTheModelServers) {
    testing::LlamaFolder folder;
    runtime::StartLimits limits;
    limits.poll = std::chrono::milliseconds(20);
    auto server = runtime::start_server(folder.dir(), folder.model(), folder.log(), {}, limits);
    ASSERT_TRUE(server) << server.error();
    *lock(runtime::chat_slot()) = std::move(*server);

    Start s;
    state::App app(s.host, s.config, {"kovalune"}, s.keyring);
    app::install_windows(app);
    ASSERT_EQ(s.run(app), 0);
    EXPECT_FALSE(lock(runtime::chat_slot())->has_value());
    EXPECT_TRUE(
        testing::eventually([&] { return platform::processes_with_exe(folder.program()).empty(); },
                            std::chrono::seconds(5)));
}

TEST(Startup, TheEndOfTheLoopStopsTheRecorder) {
    TempDir helper;
    fs::copy_file(fs::path(KV_BUILD_DIR) / "kv_audio_standin", helper / "kovalune-audio");
    auto status = std::make_shared<base::Guarded<meetings::RecordingStatus>>();
    ASSERT_TRUE(
        meetings::start_recorder(helper / "kovalune-audio", helper / "rec", 1, 0, status, false));

    Start s;
    state::App app(s.host, s.config, {"kovalune"}, s.keyring);
    app::install_windows(app);
    ASSERT_EQ(s.run(app), 0);
    EXPECT_FALSE(meetings::recorder_running());
    state::set_shell_services({});
}

// Never-capture lists lost with the stored document hold capture paused over every start and
// every save of the program's own (the pill layout's move at the first start, a backup), until
// the user saves the Settings with the lists; one faulty field beside lists that read (empty,
// as the program writes them) pauses nothing, and the status line names that field.
TEST(Startup, LostNeverCaptureListsHoldCapturePausedUntilTheUserSavesThem) {
    Start s;
    const fs::path backups = s.home / "backups";
    const std::string cut =
        fmt::format(R"({{"intervalSecs": 7, "backupFolder": "{}", "testerToken": "tok-secret", )"
                    R"("excludedUrlPatterns": [], "excludedApps": ["Signal", "KeeP)",
                    backups.string());
    fs::create_directories(s.data_dir());
    {
        auto store = store::Store::open(s.data_dir(), s.keyring);
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store->set_setting("settings", cut));
    }
    ASSERT_TRUE(vault::set(s.keyring, vault::kBackupEntry, "a backup passphrase"));
    const std::string why = "field `excludedApps` could not be read";
    const std::string line =
        "Capture is paused: the never-capture lists of your Settings could not be read (" + why +
        "). Check them in Settings and save to resume capture.";

    // One start on a host of its own; `during` runs in its loop, after the setup.
    auto start = [&](const std::function<void(state::App&)>& during) {
        shell::HeadlessHost host{s.config};
        state::App app(host, s.config, {"kovalune"}, s.keyring);
        app::install_windows(app);
        host.post([&] {
            if (during) during(app);
            host.request_exit(0);
        });
        EXPECT_EQ(run_loop(app), 0);
        return app.state();
    };
    auto held = [&](const std::shared_ptr<state::AppState>& state, const char* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(state);
        EXPECT_TRUE(state->paused.load());
        EXPECT_EQ(lock(state->capture_status)->detail, line);
        const commands::SettingsPage page = commands::get_settings(*state);
        EXPECT_EQ(page.lists_held, why);
        ASSERT_TRUE(page.lists_text);
        EXPECT_NE(page.lists_text->find(R"("excludedApps": ["Signal", "KeeP)"), std::string::npos);
        EXPECT_EQ(page.lists_text->find("tok-secret"), std::string::npos) << *page.lists_text;
    };

    auto first = start({});
    held(first, "the first start");
    {
        // The pill layout's move saved the salvaged document over the user's.
        auto stored = lock(first->store)->setting("settings");
        ASSERT_TRUE(stored && *stored);
        EXPECT_TRUE(store::Settings::from_json_text(**stored)) << **stored;
        auto backed_up = engine::run_backup(*first, s.keyring, base::now_ms());
        ASSERT_TRUE(backed_up) << backed_up.error();
    }
    first.reset();
    held(start({}), "the second start, after a backup");
    std::optional<Result<commands::SettingsPage>> saved;
    auto third = start([&](state::App& app) {
        store::Settings page = commands::get_settings(*app.state()).settings;
        page.excludedApps = {"Signal", "KeePassXC"};
        commands::SettingsDocument document{page, {}};
        document.given.assign(store::Settings::json_record().fields().size(), true);
        saved = commands::update_settings(app, *app.state(), std::move(document));
    });
    ASSERT_TRUE(saved && *saved) << (saved ? saved->error() : "not saved");
    EXPECT_FALSE(third->paused.load());
    EXPECT_EQ(lock(third->capture_status)->detail, std::nullopt);
    third.reset();

    auto fourth = start({});
    ASSERT_TRUE(fourth);
    EXPECT_FALSE(fourth->paused.load());
    EXPECT_EQ(lock(fourth->capture_status)->detail, std::nullopt);
    EXPECT_EQ(commands::get_settings(*fourth).lists_held, std::nullopt);
    EXPECT_EQ(lock(fourth->settings)->excludedApps,
              (std::vector<std::string>{"Signal", "KeePassXC"}));
    fourth.reset();

    // One faulty field beside lists that read: capture goes on, the line names the field.
    {
        auto store = store::Store::open(s.data_dir(), s.keyring);
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store->set_setting(
            "settings",
            R"({"intervalSecs": "five", "excludedApps": [], "excludedUrlPatterns": []})"));
    }
    auto faulty = start({});
    ASSERT_TRUE(faulty);
    EXPECT_FALSE(faulty->paused.load());
    EXPECT_EQ(lock(faulty->capture_status)->detail,
              "Some of your Settings could not be read and have their defaults (field "
              "`intervalSecs`). Capture goes on; check them in Settings and save.");
    EXPECT_EQ(commands::get_settings(*faulty).lists_held, std::nullopt);
}

TEST(Startup, ADatabaseThatCannotBeOpenedStopsTheSetup) {
    Start s;
    s.keyring.fail_reads("locked");
    state::App app(s.host, s.config, {"kovalune"}, s.keyring);
    app::install_windows(app);
    auto done = setup(app);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("the keyring did not answer"), std::string::npos) << done.error();
    EXPECT_FALSE(app.state());
    EXPECT_EQ(s.log.messages(), std::vector<std::string>{"Kovalune 0.5.6 starting"});
}

TEST(Startup, LinksOfTheLaunchAndOfLaterLaunches) {
    Start s;
    state::App app(s.host, s.config,
                   {"kovalune", "--headless", "kovalune://join?server=s&token=launch"}, s.keyring);
    app::install_windows(app);
    s.host.post([&] {
        app.deep_links().deliver(
            {"kovalune", "--page", "x", "KOVALUNE://join?server=s&token=later"});
    });
    s.host.post([&] {
        app.deep_links().deliver({"kovalune", "kovalune://join?server=s&token=later"});
    });
    ASSERT_EQ(s.run(app), 0);
    EXPECT_EQ(s.emitted("join-offer"),
              (std::vector<std::string>{R"({"server":"s","token":"launch"})",
                                        R"({"server":"s","token":"later"})"}));
}

TEST(Startup, ClosingTheMainWindowOnlyHidesIt) {
    Start s;
    state::App app(s.host, s.config, {"kovalune"}, s.keyring);
    app::install_windows(app);
    s.host.deliver_window_event("main", shell::WindowEventKind::CloseRequested);
    s.host.deliver_window_event("overlay", shell::WindowEventKind::CloseRequested);
    ASSERT_EQ(s.run(app), 0);
    ASSERT_TRUE(s.host.window("main"));
    EXPECT_FALSE(s.host.window("main")->visible);
    EXPECT_FALSE(s.host.has_window("overlay"));
}

TEST(Startup, ConfigurationOfTheWindows) {
    auto config = build_config_on_big_stack();
    ASSERT_TRUE(config);
    ASSERT_EQ(config->windows.size(), 3u);
    const auto& main = config->windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Kovalune");
    EXPECT_EQ(main.size.width, 1280);
    EXPECT_EQ(main.size.height, 840);
    ASSERT_TRUE(main.min_size);
    EXPECT_EQ(main.min_size->width, 900);
    EXPECT_EQ(config->windows[1].title, "Kovalune Recall");
    EXPECT_EQ(config->windows[2].title, "Kovalune Notch");
    EXPECT_EQ(config->deep_link_scheme, "kovalune");
}

}  // namespace
}  // namespace kv::app
