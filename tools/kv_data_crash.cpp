// A second process for the crash tests of deleting everything and importing scans: it works on
// the database of a data folder whose key it is given (KV_DATABASE_KEY, 64 hex digits, put in
// a keyring held in memory) through the commands' own bodies, so that a test can kill it at any
// moment and then look at what it left.
//
//   KV_DATABASE_KEY=... kv_data_crash wipe DATA_DIR
//     Prints "ready", runs the wipe_all command, prints "wiped" and exits with 0.
//   KV_DATABASE_KEY=... kv_data_crash forget DATA_DIR TERM
//     Prints "ready", runs the forget_term command for TERM, prints "forgot" and exits with 0.
//   KV_DATABASE_KEY=... kv_data_crash scans DATA_DIR FILE...
//     Prints "ready", imports the files with the import_scans command (the OCR helper and the
//     text converter beside this program), prints "imported N" with the number brought in and
//     exits with 0.
//
// Exits with 1 and the error on standard error when something fails.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "child_lines.h"
#include "commands/activity_commands.h"
#include "commands/file_commands.h"
#include "commands/memory_commands.h"
#include "files/document_text.h"
#include "platform/memory_keyring.h"
#include "shell/headless/headless_host.h"
#include "shots/shots.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/store.h"
#include "vault/vault.h"

using kv::tools::failed;
using kv::tools::say;

int main(int argc, char** argv) {
    const char* key = std::getenv("KV_DATABASE_KEY");
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!key || !((mode == "wipe" && argc == 3) || (mode == "forget" && argc == 4) ||
                  (mode == "scans" && argc >= 4))) {
        std::fprintf(stderr,
                     "usage: KV_DATABASE_KEY=... kv_data_crash wipe DATA_DIR\n"
                     "       KV_DATABASE_KEY=... kv_data_crash forget DATA_DIR TERM\n"
                     "       KV_DATABASE_KEY=... kv_data_crash scans DATA_DIR FILE...\n");
        return 2;
    }
    kv::platform::MemoryKeyring keyring;
    if (!kv::vault::set(keyring, kv::vault::kDatabaseKeyEntry, key)) return failed("no key");
    const std::filesystem::path data_dir = argv[2];
    auto store = kv::store::Store::open(data_dir, keyring);
    if (!store) return failed(store.error());
    const std::filesystem::path here = std::filesystem::canonical("/proc/self/exe").parent_path();
    kv::capture::ocr_helper_path(here);
    kv::files::text_helper_path(here);

    kv::shell::HeadlessHost host(kv::app::build_config());
    kv::state::App app(host, kv::app::build_config(), {"kovalune"}, keyring);
    auto state = std::make_shared<kv::state::AppState>(
        data_dir / std::string(kv::store::kDatabaseFileName), here, std::move(*store),
        kv::store::Settings::defaults());
    app.manage(state);
    say("ready");
    if (mode == "wipe") {
        if (auto wiped = kv::commands::wipe_all(app, *state); !wiped) return failed(wiped.error());
        say("wiped");
        return 0;
    }
    if (mode == "forget") {
        if (auto forgot = kv::commands::forget_term(app, *state, argv[3]); !forgot)
            return failed(forgot.error());
        say("forgot");
        return 0;
    }
    const std::vector<std::string> paths(argv + 3, argv + argc);
    auto results = kv::commands::import_scans(*state, paths);
    if (!results) return failed(results.error());
    int brought_in = 0;
    for (const auto& result : *results)
        if (!result.error) ++brought_in;
    say("imported " + std::to_string(brought_in));
    return 0;
}
