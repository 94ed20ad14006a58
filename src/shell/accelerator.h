// The global-shortcut service's reading of an accelerator text ("Ctrl+Alt+Space",
// "Alt+Cmd+F5"): modifier names and one key name joined by "+". It accepts a text when it
// names modifiers and exactly one key that the keyboard layer knows, and answers the modifiers
// and the X keysym that a key grab uses. "Cmd" is the Super key (the Windows key).
//
// Modifiers: Ctrl/Control, Alt/Option, Shift, Cmd/Command/Meta/Super, in any case. Keys: A-Z,
// 0-9, F1-F24, Space, Enter/Return, Tab, Backspace, Delete, Insert, Esc/Escape, Home, End,
// PageUp, PageDown, the arrows (Up or ArrowUp ...), PrintScreen, Pause, the punctuation keys by
// name (Comma, Period, Minus, Equal, Semicolon, Quote, Backquote, BracketLeft, BracketRight,
// Backslash, Slash) or by character, Numpad0-Numpad9, NumpadEnter, NumpadAdd, NumpadSubtract.
//
// A pure function of its text (no display needed): any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace kv::shell {

enum KeyModifier : uint8_t { kModCtrl = 1, kModAlt = 2, kModShift = 4, kModCmd = 8 };

struct KeyCombo {
    uint8_t modifiers = 0;  // KeyModifier bits
    uint32_t keysym = 0;    // the X keysym of the key (lower-case for letters)
    bool operator==(const KeyCombo&) const = default;
};

// The modifier that an upper-cased name stands for (0 for none).
[[nodiscard]] uint8_t modifier_named(std::string_view upper);

// Refusals name the cause ("unknown key FOO").
[[nodiscard]] Result<KeyCombo> parse_accelerator(std::string_view text);

}  // namespace kv::shell
