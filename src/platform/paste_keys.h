// Ctrl+V into the program that holds the keyboard focus, as if typed (dictation's paste).
// On X11 through the XTest extension, on the calling thread's display connection; it first
// waits (up to 2 s) until no modifier key is held, since the dictation shortcut acts on
// key-down and its keys may still be pressed: the target would otherwise get
// Ctrl+Alt+Shift+V.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace kv::platform {

inline constexpr std::chrono::milliseconds kModifierWait{2'000};

class PasteKeys {
  public:
    virtual ~PasteKeys() = default;
    // Ctrl down, V down, V up, Ctrl up.
    [[nodiscard]] virtual Status press_paste() = 0;
};

// The XTest sender on the calling thread's display; fails with a sentence when there is no
// display or the server lacks XTest.
[[nodiscard]] std::unique_ptr<PasteKeys> open_paste_keys();

// Test double: records each press; fails with `failure` when one is set.
class RecordingPasteKeys final : public PasteKeys {
  public:
    [[nodiscard]] Status press_paste() override {
        presses.push_back("ctrl+v");
        if (!failure.empty()) return fail(failure);
        return ok();
    }
    std::vector<std::string> presses;
    std::string failure;
};

}  // namespace kv::platform
