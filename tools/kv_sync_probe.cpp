// A second copy of the program's sync, for the fault tests: opens the store in a data folder
// with the key from the desktop keyring, as the program does, and runs forced sync cycles
// with the membership held in that keyring, printing one line per cycle.
//
//   kv_sync_probe DATA_DIR CYCLES
//
// Prints "cycle ok {pulled} {queued}" or "cycle failed: {why}" after each cycle and stops
// early once a cycle leaves the outbox empty. Exit status 0; 1 when the store cannot open.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/keyring.h"
#include "state/app_state.h"
#include "store/store.h"
#include "sync/membership.h"
#include "sync/org_server.h"
#include "sync/sync_runner.h"
#include "sync/sync_status.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_sync_probe DATA_DIR CYCLES\n");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    kv::platform::Keyring& keyring = kv::platform::system_keyring();
    auto store = kv::store::Store::open(dir, keyring);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
    }
    kv::store::Settings settings = store->load_settings();
    auto state = std::make_shared<kv::state::AppState>(dir / "memory.db", std::nullopt,
                                                       std::move(*store), std::move(settings));
    kv::sync::membership::attach_keyring(&keyring);
    const kv::sync::OrgServer server = kv::sync::http_org_server();
    const int cycles = std::atoi(argv[2]);
    for (int i = 0; i < cycles; ++i) {
        auto report =
            kv::sync::run_sync(*state, keyring, server, kv::sync::RunOptions{.force = true});
        if (!report) {
            std::printf("cycle failed: %s\n", report.error().c_str());
        } else {
            const uint64_t queued = kv::base::lock(kv::sync::current_status())->queued;
            std::printf("cycle ok %llu %llu\n", static_cast<unsigned long long>(report->pulled),
                        static_cast<unsigned long long>(queued));
            if (queued == 0) break;
        }
        std::fflush(stdout);
    }
    std::fflush(stdout);
    return 0;
}
