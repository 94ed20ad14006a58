// A shared application state over a real encrypted store in a folder of the test's own, with
// its key in an in-memory keyring, as the engine's functions take it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "lib/app_state.h"
#include "platform/memory_keyring.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace kv::testing {

class EngineState {
  public:
    EngineState() {
        auto store = store::Store::open(dir_.path(), keyring);
        EXPECT_TRUE(store) << store.error();
        state_ = std::make_unique<lib::AppState>(dir_ / std::string(store::kDatabaseFileName), std::nullopt,
                                                 std::move(*store), store::Settings::defaults());
    }
    [[nodiscard]] lib::AppState& state() { return *state_; }
    [[nodiscard]] engine::EngineStatus status() { return *lib::lock(state_->engine_status); }

    platform::MemoryKeyring keyring;

  private:
    TempDir dir_;
    std::unique_ptr<lib::AppState> state_;
};

}  // namespace kv::testing
