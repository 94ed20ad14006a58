// The command bodies under libFuzzer. Every input is read as a call, as the headless host reads
// a line of its calls file, and the command it names (or, for a name the table lacks, a row the
// text picks) runs through the dispatcher against a scratch program: a headless host whose loop
// runs on a thread of its own, the async run time, and a state over a fresh encrypted database
// in a scratch folder that HOME and the XDG folders point into. The store lives for the whole
// run, so later inputs meet what earlier ones made.
//
// Every call must be answered within `kBodyBound`: a body that runs longer (an open that
// waits on a named pipe, a quadratic loop under a lock) ends the run with the command's name
// and the input saved, as a crash does. Commands that would leave the scratch folder (the
// network, the desktop's opener, helper programs, recording, a restart) are not run; the
// model catalogue points at an address that refuses at once, and PATH holds no program.
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_windows.h"
#include "app/startup.h"
#include "bridge/async_runtime.h"
#include "bridge/dispatcher.h"
#include "engine/model_catalogue.h"
#include "fuzz_call.h"
#include "platform/memory_keyring.h"
#include "shell/headless/headless_host.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/settings.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far past what any body needs on a scratch store; the fuzzer's own -timeout is longer still.
constexpr std::chrono::seconds kBodyBound{5};

// What leaves the scratch folder or ends the program.
const std::set<std::string_view>& not_run() {
    static const std::set<std::string_view> names = {
        // The end of the loop.
        "quit_app", "restart_app",
        // The network: organisations, sync, Notion, labels, cloud engines, updates, connectors.
        "join_start", "join_verify", "join_with_token", "confirm_join", "cancel_join", "org_action",
        "org_extras", "org_status", "sync_now", "leave_org", "accept_org_consent",
        "export_to_notion", "sync_notion_now", "set_notion_token", "send_labels_now",
        "test_cloud_engine", "list_cloud_models", "set_cloud_key", "check_update_mirrored",
        "install_update_mirrored", "run_connector",
        // The desktop and helper programs: opening, recording, dictation, the screen.
        "open_file", "open_link", "reveal_file", "open_connectors_folder", "open_meeting_audio",
        "record_screen", "start_meeting", "dictation_toggle", "capture_now", "ask_screen",
        "screen_context", "request_accessibility", "reset_accessibility",
        "request_screen_recording", "set_launch_at_login",
        // Model work on threads of its own, past the answer.
        "ask", "process_now", "meeting_notes"};
    return names;
}

struct Scratch {
    fs::path dir;
    kv::platform::MemoryKeyring keyring;
    kv::engine::RuntimeSetup setup = kv::engine::builtin_runtime_setup();
    std::unique_ptr<kv::engine::ScopedRuntimeSetup> scoped_setup;
    std::unique_ptr<kv::shell::HeadlessHost> host;
    std::unique_ptr<kv::state::App> app;
    std::unique_ptr<kv::bridge::AsyncRuntime> runtime;
    std::thread loop;

    Scratch() {
        char name[] = "/tmp/kv-fuzz-commands-XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        dir = name;
        for (const char* sub :
             {"home/Downloads", "home/Desktop", "data", "config", "cache", "run", "bin"})
            fs::create_directories(dir / sub);
        fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        ::setenv("XDG_DOWNLOAD_DIR", (dir / "home/Downloads").c_str(), 1);
        ::setenv("XDG_DESKTOP_DIR", (dir / "home/Desktop").c_str(), 1);
        ::setenv("PATH", (dir / "bin").c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

        // No model is ever fetched: every catalogue address refuses at once.
        for (auto& model : setup.catalogue.chat) model.url = "http://127.0.0.1:9/chat";
        setup.catalogue.embedding.url = "http://127.0.0.1:9/embedding";
        setup.catalogue.speech.clear();
        setup.ollama_base = "http://127.0.0.1:9";
        scoped_setup = std::make_unique<kv::engine::ScopedRuntimeSetup>(setup);

        host = std::make_unique<kv::shell::HeadlessHost>(kv::app::build_config());
        app = std::make_unique<kv::state::App>(*host, kv::app::build_config(),
                                               std::vector<std::string>{"kovalune"}, keyring);
        kv::app::install_windows(*app);
        auto started = kv::bridge::AsyncRuntime::start(kv::bridge::AsyncRuntime::kDefaultWorkers);
        if (!started) std::abort();
        runtime = std::move(*started);
        host->set_command_handler(kv::bridge::command_handler(*app, *runtime));
        loop = std::thread([this] { (void)host->run([](const kv::shell::RunEvent&) {}); });

        const fs::path data = dir / "data/com.kovalune.desktop";
        fs::create_directories(data);
        auto store = kv::store::Store::open(data, keyring);
        if (!store) {
            std::fprintf(stderr, "fuzz: the scratch store: %s\n", store.error().c_str());
            std::abort();
        }
        app->manage(std::make_shared<kv::state::AppState>(data / kv::store::kDatabaseFileName,
                                                          std::nullopt, std::move(*store),
                                                          kv::store::Settings::defaults()));
    }
};

// Made at the first input and never torn down: threads of the program still hold it when the
// process ends. Only its folder goes then.
Scratch& scratch() {
    static Scratch* made = [] {
        auto* s = new Scratch();
        static const fs::path folder = s->dir;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        });
        return s;
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch& s = scratch();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kv::shell::CallText call = kv::shell::read_call_text(text);
    if (!call.args) return 0;
    const kv::bridge::CommandRow& row = kv::fuzz::command_row_of(call, text);
    if (not_run().contains(row.name)) return 0;

    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> done = answered->get_future();
    s.host->call_command(kv::shell::CommandCall{
        std::string(row.name), *call.args, "main",
        [answered](kv::Result<kv::shell::JsonText>) { answered->set_value(); }});
    if (done.wait_for(kBodyBound) != std::future_status::ready) {
        std::fprintf(stderr, "fuzz: %s was not answered within %lld s\n",
                     std::string(row.name).c_str(), static_cast<long long>(kBodyBound.count()));
        std::abort();
    }
    return 0;
}
