// A shared application state over a real encrypted store in a folder of the test's own, with
// its key in an in-memory keyring, as the engine's functions take it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/cloud_keys.h"
#include "engine/engine_choice.h"
#include "platform/memory_keyring.h"
#include "state/app_state.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "sync/membership.h"

namespace kv::testing {

// Forgets what the engine choice keeps between calls: cloud keys, the engine decision, the
// relay route and the membership.
inline void forget_engine_choice() {
    engine::forget_cloud_keys();
    engine::forget_server_engine();
    engine::forget_proxy_route();
    sync::membership::remember(std::nullopt);
}

class EngineState {
  public:
    EngineState() {
        auto store = store::Store::open(dir_.path(), keyring);
        EXPECT_TRUE(store) << store.error();
        state_ = std::make_unique<state::AppState>(dir_ / std::string(store::kDatabaseFileName),
                                                   std::nullopt, std::move(*store),
                                                   store::Settings::defaults());
    }
    [[nodiscard]] state::AppState& state() { return *state_; }
    [[nodiscard]] state::EngineStatus status() { return *base::lock(state_->engine_status); }
    // A second application state over the same database file, as the program's next start
    // opens it (the first stays open).
    [[nodiscard]] std::unique_ptr<state::AppState> reopened() {
        auto store = store::Store::open(dir_.path(), keyring);
        EXPECT_TRUE(store) << store.error();
        if (!store) return nullptr;
        return std::make_unique<state::AppState>(dir_ / std::string(store::kDatabaseFileName),
                                                 std::nullopt, std::move(*store),
                                                 store::Settings::defaults());
    }

    platform::MemoryKeyring keyring;

  private:
    TempDir dir_;
    std::unique_ptr<state::AppState> state_;
};

}  // namespace kv::testing
