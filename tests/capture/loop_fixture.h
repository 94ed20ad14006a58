// The shared values that the capture loop works on, as the application state holds them, over
// a real encrypted Store: the Settings, the status, the last reading, the paused flag, and the
// events the loop emits. Tests run the loop's cycles on their own thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_loop.h"
#include "support/store_fixture.h"

namespace kv::testing {

class CaptureLoopFixture : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        settings_ = std::make_unique<base::Guarded<store::Settings>>(store::Settings::defaults());
    }

    capture::CaptureShared shared() {
        return capture::CaptureShared{*settings_,
                                      guarded_store(),
                                      status_,
                                      observation_,
                                      paused_,
                                      dir_.path() / "memory.db",
                                      [this](std::string_view e) { events_.emplace_back(e); }};
    }
    store::Settings& settings() { return *base::lock(*settings_); }

    std::unique_ptr<base::Guarded<store::Settings>> settings_;
    base::Guarded<capture::CaptureStatus> status_;
    base::Guarded<std::optional<capture::Observation>> observation_;
    std::atomic<bool> paused_{false};
    std::vector<std::string> events_;
    int64_t now_ = 1'700'000'000'000;
};

}  // namespace kv::testing
