#include "app/startup.h"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include "app/accessibility_startup.h"
#include "app/app_windows.h"
#include "app/ask_eval.h"
#include "app/backup_leftovers.h"
#include "app/capture_threads.h"
#include "app/deep_link.h"
#include "app/desktop_loader.h"
#include "app/desktop_setup.h"
#include "app/engine_threads.h"
#include "app/front_page.h"
#include "app/notch_update.h"
#include "app/overlay.h"
#include "app/pill_layout.h"
#include "app/purge.h"
#include "app/recording_services.h"
#include "app/second_launch.h"
#include "app/single_instance.h"
#include "app/stale_temporaries.h"
#include "app/start_cleanup.h"
#include "app/startup_thread.h"
#include "app/stop_signals.h"
#include "app/unnamed_files.h"
#include "app/update_start.h"
#include "backup/backup_folder.h"
#include "base/clock.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/stop.h"
#include "base/thread_gate.h"
#include "bridge/async_runtime.h"
#include "bridge/dispatcher.h"
#include "connectors/readme.h"
#include "diag/logger.h"
#include "dictation/dictation.h"
#include "engine/mail_connector.h"
#include "engine/user_note.h"
#include "meter/meter.h"
#include "platform/install_layout.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "runtime/server.h"
#include "shell/headless/headless_host.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/pause.h"
#include "state/shell_services.h"
#include "store/memory_sweep.h"
#include "store/settings.h"
#include "store/settings_salvage.h"
#include "store/store.h"
#include "sync/membership.h"
#include "winutil/scheme_handler.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
using base::log::kRootTarget;

constexpr std::chrono::milliseconds kHandOverTimeout{5000};
// How long a start waits for a copy that is stopping to end (its last commands finish first).
constexpr std::chrono::milliseconds kStoppingCopyWait{30'000};
// How long a second launch with "--ask" waits for the running copy's answer before it leaves
// the answer to its file.
constexpr std::chrono::milliseconds kAskAnswerLimit{120'000};
constexpr size_t kConfigStackBytes = 8u << 20;
// How long the end of the program waits for the threads' cycles and then for the commands
// still running. Once the stop is asked for, model calls, downloads and helpers give up within
// a fraction of a second; whatever is still busy after this (a body stuck in a system call) is
// left behind and the process ends under it.
constexpr std::chrono::milliseconds kCyclesAtExit{1'000};
constexpr std::chrono::milliseconds kCommandsAtExit{1'000};

// Set when the end of the loop left a thread running: the process then ends at once, without
// the teardown that thread may still be using.
std::atomic<bool> left_behind{false};

shell::WindowConfig window(std::string label, std::string title, double width, double height) {
    shell::WindowConfig w;
    w.label = std::move(label);
    w.title = std::move(title);
    w.page = "index.html";
    w.size = {width, height};
    return w;
}

std::string exit_code_text(const std::optional<int>& code) {
    return code ? fmt::format("Some({})", *code) : std::string("None");
}

// Starts this program again in place of the current process, with the same arguments. The
// data folder's lock goes through the exec to the new image, so that no other copy takes the
// folder in between.
void relaunch(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (Status kept = keep_data_folder_across_exec(); !kept)
        KV_WARN(kRootTarget, "restart: the data folder's lock is not kept: {}", kept.error());
    ::execv("/proc/self/exe", argv.data());
    const int failed = errno;
    drop_data_folder_across_exec();
    KV_ERROR(kRootTarget, "restart: cannot start the program again: {}", std::strerror(failed));
}

// Why the desktop host could not be made, for the log once it is open.
base::Guarded<std::optional<std::string>>& desktop_failure() {
    static base::Guarded<std::optional<std::string>> failure;
    return failure;
}

// What lets go of this copy's launches when its start is refused: set by `run` while it holds
// the single-instance guard.
base::Guarded<std::function<void()>>& refused_start_release() {
    static base::Guarded<std::function<void()>> release;
    return release;
}

// How long this start waited for a copy that was stopping, for the log once it is open.
base::Guarded<std::optional<int64_t>>& stopping_copy_wait() {
    static base::Guarded<std::optional<int64_t>> waited;
    return waited;
}

// The desktop host when there is an X display to show windows on, else the headless one,
// with the reason on standard error (and in the log, once setup opens it). `--headless` loads
// nothing of the desktop.
// A headless host reads the calls of `--host-calls` when it is given; a file it cannot read
// stops the start.
Result<std::unique_ptr<shell::Host>> choose_host(const CommandLine& line,
                                                 const shell::AppConfig& config) {
    if (!line.headless) {
        auto desktop = load_desktop_host(config, desktop_module_path(), std::getenv("DISPLAY"));
        if (desktop) return std::move(*desktop);
        std::fprintf(
            stderr,
            "kovalune: %s; running headless, without windows or tray (as with --headless)\n",
            desktop.error().c_str());
        *base::lock(desktop_failure()) = desktop.error();
    }
    auto headless = std::make_unique<shell::HeadlessHost>(config, line.host_journal);
    if (line.host_calls) KV_TRY(headless->feed_calls_from(*line.host_calls));
    return std::unique_ptr<shell::Host>(std::move(headless));
}

std::string working_folder() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

// Settings of an older pill layout get the current one: a new spot, no free positions.
void move_pill_layout_forward(store::Store& store, store::Settings& settings) {
    auto position = apply_pill_layout_version(settings.pillLayoutV, settings.notchPosition);
    if (!position) return;
    KV_INFO(kRootTarget, "pill: layout {} -> {}, {} -> {}, {} free points forgotten",
            settings.pillLayoutV, kPillLayoutVersion, settings.notchPosition, *position,
            settings.pillFree.size());
    settings.notchPosition = *position;
    settings.pillFree.clear();
    settings.pillLayoutV = kPillLayoutVersion;
    (void)store.save_settings(settings);
}

}  // namespace

// --- Configuration ----------------------------------------------------------------------

shell::AppConfig build_config() {
    shell::AppConfig config;
    config.identifier = platform::kAppIdentifier;
    config.product_name = "Kovalune";
    config.version = KV_VERSION;
    config.deep_link_scheme = "kovalune";
    config.content_security_policy = front_page_policy();
    config.index_html = front_page_html();

    auto main = window("main", "Kovalune", 1280, 840);
    main.min_size = shell::LogicalSize{900, 600};
    config.windows.push_back(main);

    auto overlay = window("overlay", "Kovalune Recall", 720, 520);
    overlay.visible = false;
    overlay.decorations = false;
    overlay.always_on_top = true;
    overlay.skip_taskbar = true;
    overlay.transparent = true;
    config.windows.push_back(overlay);

    auto notch = window("notch", "Kovalune Notch", 180, 14);
    notch.visible = false;
    notch.decorations = false;
    notch.resizable = false;
    notch.always_on_top = true;
    notch.skip_taskbar = true;
    notch.transparent = true;
    notch.focus = false;
    config.windows.push_back(notch);
    return config;
}

Result<shell::AppConfig> build_config_on_big_stack() {
    struct Job {
        shell::AppConfig config;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStackBytes);
    pthread_t thread;
    int err = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            static_cast<Job*>(arg)->config = build_config();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (err != 0) return fail("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    return std::move(job.config);
}

std::optional<fs::path> resource_dir() {
    auto exe = platform::own_executable();
    if (!exe || exe->empty()) return std::nullopt;
    return platform::resource_dir_for(*exe);
}

// --- The setup step ---------------------------------------------------------------------

Status setup(state::App& app) {
    // Data folder and log.
    fs::path data_dir = KV_TRY(platform::data_dir());
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec)
        return fail(
            fmt::format("cannot create the data folder {}: {}", data_dir.string(), ec.message()));
    // The whole memory lives here: the folder is the user's alone (older versions left it 0755).
    fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    // One copy per data folder, also across sessions, before anything in it is written; a copy
    // of this session that is still ending is waited for.
    const auto folder_wait = KV_TRY(hold_data_folder(data_dir, kStoppingCopyWait));
    diag::init_logger(data_dir / "kovalune.log");
    connectors::write_readme(data_dir / "connectors");
    auto resources = resource_dir();
    KV_INFO(kRootTarget, "Kovalune {} starting", KV_VERSION);
    if (auto failure = *base::lock(desktop_failure()))
        KV_WARN(kRootTarget, "desktop: {}; running headless, without windows or tray", *failure);
    if (auto waited = *base::lock(stopping_copy_wait()))
        KV_INFO(kRootTarget, "start: waited {} ms for the copy that was stopping to end", *waited);
    if (folder_wait.count() > 0)
        KV_INFO(kRootTarget, "start: waited {} ms for the copy that was ending to let go of {}",
                folder_wait.count(), data_folder_lock_path(data_dir).string());
    meter::start(data_dir);

    // The database (its own messages say why it cannot be opened) and its clean-ups.
    remove_plain_backup_leftovers(data_dir);
    remove_stale_temporaries(data_dir, fs::temp_directory_path(ec), base::now_ms() / 1000);
    store::Store store = KV_TRY(store::Store::open(data_dir, app.keyring()));
    // What a forget or a wipe stopped after its commit still owes, before anything else writes.
    finish_owed_cleanup_at_start(store, data_dir);
    // The membership is first read from the same keyring, when someone asks for it.
    sync::membership::attach_keyring(&app.keyring());
    forget_vector_indexes(store);
    KV_TRY(purge_never_captured(store, kNeverCapturePurge, data_dir / "shots"));
    forget_vector_indexes(store);
    // Before capture and the commands start: nothing writes a new picture or scan meanwhile.
    // The expired restore copies first: what only they named goes with them.
    remove_expired_pre_restore_copies(data_dir, base::now_ms());
    (void)remove_unnamed_pictures_and_scans(store, data_dir, &app.keyring());
    // The sweeps of an older database run in batches on the thread "startup"; until they are
    // done the memory engine waits, so that no pending activity reaches the model unswept.
    const bool engine_waits = stored_secret_sweeps_owed(store);

    store::Settings settings = store.load_settings();
    remove_partial_backup(backup::chosen_folder(settings.backupFolder));
    move_pill_layout_forward(store, settings);
    // Every system prompt ends with what the user told about themselves.
    engine::set_display_name(settings.displayName);
    engine::set_about_me(settings.aboutMe);

    // The shared state, registered before anything can ask for it.
    auto state = std::make_shared<state::AppState>(data_dir / store::kDatabaseFileName, resources,
                                                   std::move(store), std::move(settings));
    app.manage(state);
    // What a forget or a wipe still owes in the file's pages, cleared in the background.
    state->cleanup_lane.wake();
    install_recording_services();
    install_capture_services();
    dictation::install_dictation_services();

    // The tray, the shortcuts and the overlay's protection.
    KV_TRY(setup_tray_and_shortcuts(app, state));
    // Never capture again, unannounced, a program the user had excluded.
    if (std::optional<std::string> lost = store::lost_privacy_lists()) {
        const std::string line = state::pause_for_lost_privacy_lists(*state, *lost);
        KV_WARN(kRootTarget, "capture: paused until Settings are saved: {}", *lost);
        notch_update(app, "help", "Capture paused", {line});
    } else if (std::optional<std::string> fields = store::settings_fallbacks()) {
        // Only the faulty fields fell back: capture goes on, and the status line names them.
        (void)state::tell_settings_fallbacks(*state, *fields);
    }

    // Deep links: those opened from now on, then those this process was started with.
    winutil::register_scheme_handler();
    app.deep_links().listen([&app](const std::vector<std::string>& urls) {
        for (const auto& url : urls) handle_deep_link(app, url);
    });
    for (const auto& url : app.deep_links().launch_urls()) handle_deep_link(app, url);
    turn_on_accessibility_for_capture(*state, platform::system_accessibility_switch(),
                                      holds_org_seat);
    install_consent_accessibility(platform::system_accessibility_switch());
    KV_TRY(start_capture(app, state));

    // The threads: the greeting and the notch, the main window's check, the pointer watch;
    // then the mail connector's file and the memory engine, the clean-up of old dictations,
    // then the thread "startup".
    KV_TRY(start_desktop_threads(app, state));
    if (base::lock(state->settings)->mailEnabled) engine::mail_connector(*state);
    if (!engine_waits) KV_TRY(start_memory_engine(app, state));
    dictation::clear_stale();
    spawn_startup_thread(app, state, engine_waits);
    return ok();
}

// --- Run and window events ------------------------------------------------------------------

namespace {

// A stop on purpose, with the program's own sentence: an error line, not a panic's.
void tell_fatal_error(std::string_view message) {
    if (base::log::max_level() != base::log::Level::Off) {
        KV_ERROR(kRootTarget, "{}", message);
    } else {
        std::fprintf(stderr, "kovalune: %.*s\n", static_cast<int>(message.size()), message.data());
    }
}

}  // namespace

void on_run_event(state::App& app, const shell::RunEvent& event) {
    switch (event.kind) {
        case shell::RunEventKind::Ready:
            if (auto done = setup(app); !done) {
                // Told first, so that nothing is lost to a dialog that is never closed; then,
                // on a desktop, shown (started from the menu, the program would otherwise just
                // not appear). Without an open display there is no dialog.
                tell_fatal_error(done.error());
                // Before anything waits (the dialog waits for the user): a launch made from
                // now on is refused as "stopping", or finds no copy, and starts by itself; one
                // handed to this copy would be swallowed by a loop that never runs again.
                if (const std::function<void()> release = *base::lock(refused_start_release()))
                    release();
                if (auto data_dir = platform::data_dir()) show_refusal(done.error(), *data_dir);
                std::_Exit(1);
            }
            break;
        case shell::RunEventKind::ExitRequested:
            base::request_stop();
            KV_INFO(kRootTarget, "exit requested (code {})", exit_code_text(event.exit_code));
            break;
        case shell::RunEventKind::Exit:
            base::request_stop();
            KV_INFO(kRootTarget, "exiting");
            if (!base::close_thread_gates(kCyclesAtExit)) left_behind.store(true);
            // Every ending of the program ends the recording; its meeting is processed at the
            // next start.
            state::stop_recorder();
            // After the engine's pass has ended, so that none starts a server again.
            runtime::stop_servers();
            stop_desktop_threads();
            break;
    }
}

shell::WindowEventResponse on_window_event(state::App& app, const shell::WindowEvent& event) {
    // Closing the main window only hides it: the program lives on in the tray.
    if (event.label == "main" && event.kind == shell::WindowEventKind::CloseRequested) {
        (void)app.host().hide_window("main");
        return shell::WindowEventResponse::PreventClose;
    }
    hide_overlay_on_blur(app, event);
    return shell::WindowEventResponse::Proceed;
}

int run_loop(state::App& app, const std::function<void()>& on_stopping) {
    auto tasks = bridge::AsyncRuntime::start(bridge::AsyncRuntime::default_workers());
    if (!tasks) {
        std::fprintf(stderr, "error while building Kovalune: %s\n", tasks.error().c_str());
        return 1;
    }
    app.host().set_window_event_handler(
        [&app](const shell::WindowEvent& event) { return on_window_event(app, event); });
    app.host().set_command_handler(bridge::command_handler(app, **tasks));
    int code = app.host().run([&app, &on_stopping](const shell::RunEvent& event) {
        // Work posted once the loop has ended is dropped: from here on launches are refused.
        if (on_stopping && event.kind != shell::RunEventKind::Ready) on_stopping();
        on_run_event(app, event);
    });
    // Commands still running finish, or are left behind after a bounded wait; the handler no
    // longer reaches the run time after this.
    if (!(*tasks)->shutdown_within(kCommandsAtExit)) left_behind.store(true);
    app.host().set_command_handler({});
    return code;
}

void fatal_error(std::string_view message) {
    tell_fatal_error(message);
    std::_Exit(1);
}

// --- The program ------------------------------------------------------------------------------

int run(const CommandLine& line) {
    // A newer installed version runs in place of this one (it answers --version too).
    start_installed_update(line.args);
    if (line.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (line.version) {
        std::printf("Kovalune %s\n", KV_VERSION);
        return 0;
    }

    // The single-instance guard: a later launch hands its command line over and ends.
    auto runtime = runtime_dir();
    if (!runtime) {
        std::fprintf(stderr, "kovalune: %s\n", runtime.error().c_str());
        return 1;
    }
    auto guard = InstanceGuard::take(*runtime);
    // A copy that is stopping refuses the launch: this start then waits for it to end and takes
    // its place, so that the launch is not lost in a loop that no longer runs.
    const auto wait_until = std::chrono::steady_clock::now() + kStoppingCopyWait;
    std::optional<std::chrono::steady_clock::time_point> waiting_since;
    while (guard && !*guard) {
        // With "--ask QUESTION" it says where the answer goes and waits a while for it.
        auto ask = std::find(line.args.begin(), line.args.end(), "--ask");
        const bool asking = ask != line.args.end() && ask + 1 != line.args.end();
        AskReplyPrinter printer;
        auto print = [&printer](std::string_view piece) {
            const std::string text = printer.take(piece);
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        };
        auto handed = asking ? hand_over(*runtime, SecondLaunch{line.args, working_folder()},
                                         kHandOverTimeout, print, kAskAnswerLimit)
                             : hand_over(*runtime, SecondLaunch{line.args, working_folder()},
                                         kHandOverTimeout);
        const std::string end = printer.finish();
        std::fwrite(end.data(), 1, end.size(), stdout);
        // A question that got no answer (an error, or none within the wait) is a failure.
        if (handed) return asking && !printer.answered() ? 1 : 0;
        const ErrorKind kind = handed.error().kind();
        if (kind != ErrorKind::stopped && kind != ErrorKind::unreachable) {
            std::fprintf(stderr, "kovalune: %s\n", handed.error().c_str());
            return 1;
        }
        if (kind == ErrorKind::stopped && !waiting_since) {
            waiting_since = std::chrono::steady_clock::now();
            std::fprintf(stderr,
                         "kovalune: the running copy is stopping; this start waits for it to "
                         "end\n");
        }
        if (std::chrono::steady_clock::now() >= wait_until) {
            std::fprintf(stderr,
                         "kovalune: the running copy of Kovalune did not stop within %lld s. "
                         "Open Kovalune again.\n",
                         static_cast<long long>(kStoppingCopyWait.count() / 1000));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        guard = InstanceGuard::take(*runtime);
    }
    if (!guard) {
        std::fprintf(stderr, "kovalune: %s\n", guard.error().c_str());
        return 1;
    }
    if (waiting_since)
        *base::lock(stopping_copy_wait()) = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - *waiting_since)
                                                .count();

    auto config = build_config_on_big_stack();
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().c_str());
        return 1;
    }
    auto chosen = choose_host(line, *config);
    if (!chosen) {
        std::fprintf(stderr, "kovalune: %s\n", chosen.error().c_str());
        return 1;
    }
    std::unique_ptr<shell::Host> host = std::move(*chosen);
    state::App app(*host, *config, line.args);
    app::install_windows(app);

    auto listening = (*guard)->listen([&app](SecondLaunch launch) {
        app.host().post([&app, launch = std::move(launch)] {
            on_second_instance(app, launch.args, launch.cwd, launch.reply);
            app.deep_links().deliver(launch.args);
        });
    });
    if (!listening) {
        std::fprintf(stderr, "kovalune: %s\n", listening.error().c_str());
        return 1;
    }
    StopSignalWatcher signals;
    // The guard refuses launches before the loop is told to end: one it took is then already
    // queued ahead of the end and is run.
    InstanceGuard& instance = **guard;
    *base::lock(refused_start_release()) = [&instance] {
        instance.set_stopping();
        instance.release();
    };
    if (auto watching = signals.start([&host, &instance](int) {
            instance.set_stopping();
            // At once, on this thread: whatever a worker waits for gives up while the loop ends.
            base::request_stop();
            host->request_exit(std::nullopt);
        });
        !watching)
        std::fprintf(stderr, "kovalune: %s\n", watching.error().c_str());

    int code = run_loop(app, [&instance] { instance.set_stopping(); });
    *base::lock(refused_start_release()) = nullptr;

    signals.stop();
    (*guard)->release();
    if (host->restart_requested()) {
        // A stop asked at any moment wins over the restart (the host drops the restart when
        // the stop reaches it; one that came after the watcher stopped is found here).
        if (stop_signal_pending())
            KV_INFO(kRootTarget, "restart: a stop was asked, the program ends instead");
        else
            relaunch(line.args);
    }
    if (left_behind.load()) {
        // A thread still runs inside the state, the host or the log: tearing them down under
        // it would crash the end, and waiting for it would hold the exit.
        KV_WARN(kRootTarget, "exit: ending with work still running");
        std::_Exit(code);
    }
    return code;
}

}  // namespace kv::app
