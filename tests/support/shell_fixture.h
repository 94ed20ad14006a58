// The shell as the tests meet it: the program's own configuration on a recording headless
// host, an application with a registered AppState, and a real SQLCipher database in a
// temporary folder (its key in an in-memory keyring), so that saved Settings can be read back.
//
// The process-wide values of the shell (pill preview, pill item text, shortcuts in force,
// services) are reset when a fixture is made, so that tests do not see each other's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/app_windows.h"
#include "app/pill_preview.h"
#include "app/startup.h"
#include "app/tray.h"
#include "hotkeys/hotkeys.h"
#include "platform/memory_keyring.h"
#include "shell/headless/headless_host.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/shell_services.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace kv::testing {

inline void reset_shell_values() {
    *base::lock_blocking(app::pill_preview()) = app::PillPreview{};
    *base::lock(app::pill_item_cache()) = std::string();
    *base::lock_blocking(hotkeys::hotkey_state()) = hotkeys::HotkeyState{};
    state::set_shell_services({});
}

// The Settings as the state's database holds them (defaults when no row was written).
inline store::Settings saved_settings(state::AppState& state) {
    auto db = lock(state.store);
    auto row = db->setting("settings");
    if (!row || !*row) return store::Settings{};
    return store::Settings::from_json_text(**row).value_or(store::Settings{});
}

struct ShellFixture {
    ShellFixture() : host(config), app(host, config, {"kovalune"}, keyring) {
        reset_shell_values();
        app::install_windows(app);
        auto opened = store::Store::open_file(dir / "memory.db", keyring);
        open_error = opened ? std::string() : opened.error();
        if (!opened) return;  // the tests check open_error first
        state = std::make_shared<state::AppState>(dir / "memory.db", std::nullopt,
                                                  std::move(*opened), store::Settings{});
        app.manage(state);
    }
    ~ShellFixture() { reset_shell_values(); }

    store::Settings saved_settings() { return testing::saved_settings(*state); }
    // The events sent so far, as {event, payload} records, oldest first.
    std::vector<shell::Payload> emits() { return host.calls_of("emit"); }
    std::vector<std::string> emitted_names() {
        std::vector<std::string> names;
        for (const auto& e : emits()) names.push_back(e["event"].get<std::string>());
        return names;
    }

    TempDir dir;
    platform::MemoryKeyring keyring;
    shell::AppConfig config = app::build_config();
    shell::HeadlessHost host;
    state::App app;
    std::shared_ptr<state::AppState> state;
    std::string open_error;
};

}  // namespace kv::testing
