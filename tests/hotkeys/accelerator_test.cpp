#include "shell/accelerator.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "hotkeys/shortcut_text.h"

namespace kv::hotkeys {
namespace {

struct Case {
    const char* typed;
    const char* expected;  // the normalised text, or the sentence
};

TEST(NormaliseAccelerator, TableOfThePart) {
    const Case cases[] = {
        {"ctrl + alt + r", "Ctrl+Alt+R"},
        {"a+ctrl", "Ctrl+A"},
        {"Option+Command+Space", "Alt+Cmd+Space"},
        {"Control+Shift+ArrowUp", "Ctrl+Shift+Up"},
        {"ctrl+alt+return", "Ctrl+Alt+Enter"},
        {"Ctrl+KeyQ", "Ctrl+Q"},
        {"Alt+Digit7", "Alt+7"},
        {"Ctrl+Ctrl+A", "Ctrl+A"},
        {"super+shift+f5", "Shift+Cmd+F5"},
        {"Meta+Alt+Ctrl+pagedown", "Ctrl+Alt+Cmd+PageDown"},
        {"ctrl+alt+esc", "Ctrl+Alt+ESC"},
        {"Shift+A",
         "Include Control, Alt or the Windows key, so the shortcut does not take a key from every "
         "app."},
        {"A",
         "Include Control, Alt or the Windows key, so the shortcut does not take a key from every "
         "app."},
        {"Ctrl+Alt", "Add a key, not only modifiers."},
        {"Ctrl+A+B", "Use one key with the modifiers."},
        {"Ctrl+A+", "That is not a key combination."},
        {"Ctrl++A", "That is not a key combination."},
        {"", "That is not a key combination."},
        {"  \u3000 ", "That is not a key combination."},
        {"Ctrl+Alt+Foo", "Ctrl+Alt+FOO cannot be used as a shortcut."},
        {"Ctrl+KeyAB", "Ctrl+KEYAB cannot be used as a shortcut."},
    };
    for (const auto& c : cases) {
        auto result = normalise_accelerator(c.typed);
        std::string got = result ? *result : result.error();
        EXPECT_EQ(got, c.expected) << "typed: \"" << c.typed << "\"";
    }
}

TEST(ParseAccelerator, ModifiersAndKeysymsForTheGrab) {
    auto space = shell::parse_accelerator("Ctrl+Alt+Space");
    ASSERT_TRUE(space);
    EXPECT_EQ(*space, (shell::KeyCombo{shell::kModCtrl | shell::kModAlt, XK_space}));
    auto letter = shell::parse_accelerator("cmd+shift+K");
    ASSERT_TRUE(letter);
    EXPECT_EQ(*letter, (shell::KeyCombo{shell::kModCmd | shell::kModShift, XK_k}));
    EXPECT_EQ(shell::parse_accelerator("Ctrl+F24")->keysym, static_cast<uint32_t>(XK_F24));
    EXPECT_EQ(shell::parse_accelerator("Alt+Numpad3")->keysym, static_cast<uint32_t>(XK_KP_3));

    EXPECT_EQ(shell::parse_accelerator("Ctrl+F25").error(), "unknown key F25");
    EXPECT_EQ(shell::parse_accelerator("Ctrl+F0").error(), "unknown key F0");
    EXPECT_EQ(shell::parse_accelerator("Ctrl+Alt").error(), "\"Ctrl+Alt\" names no key");
    EXPECT_EQ(shell::parse_accelerator("Ctrl+A+B").error(), "\"Ctrl+A+B\" names more than one key");
}

}  // namespace
}  // namespace kv::hotkeys
