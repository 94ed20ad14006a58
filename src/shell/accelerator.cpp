#include "shell/accelerator.h"

#include <X11/keysym.h>
#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "shell/accelerator_text.h"

namespace kv::shell {
namespace {

// Named keys beyond letters, digits and F-keys, upper-case, as the parser reads them.
constexpr std::pair<std::string_view, uint32_t> kNamedKeys[] = {
    {"SPACE", XK_space},
    {"ENTER", XK_Return},
    {"RETURN", XK_Return},
    {"TAB", XK_Tab},
    {"BACKSPACE", XK_BackSpace},
    {"DELETE", XK_Delete},
    {"DEL", XK_Delete},
    {"INSERT", XK_Insert},
    {"ESC", XK_Escape},
    {"ESCAPE", XK_Escape},
    {"HOME", XK_Home},
    {"END", XK_End},
    {"PAGEUP", XK_Page_Up},
    {"PAGEDOWN", XK_Page_Down},
    {"UP", XK_Up},
    {"DOWN", XK_Down},
    {"LEFT", XK_Left},
    {"RIGHT", XK_Right},
    {"ARROWUP", XK_Up},
    {"ARROWDOWN", XK_Down},
    {"ARROWLEFT", XK_Left},
    {"ARROWRIGHT", XK_Right},
    {"PRINTSCREEN", XK_Print},
    {"PAUSE", XK_Pause},
    {"COMMA", XK_comma},
    {",", XK_comma},
    {"PERIOD", XK_period},
    {".", XK_period},
    {"MINUS", XK_minus},
    {"-", XK_minus},
    {"EQUAL", XK_equal},
    {"=", XK_equal},
    {"SEMICOLON", XK_semicolon},
    {";", XK_semicolon},
    {"QUOTE", XK_apostrophe},
    {"'", XK_apostrophe},
    {"BACKQUOTE", XK_grave},
    {"`", XK_grave},
    {"BRACKETLEFT", XK_bracketleft},
    {"[", XK_bracketleft},
    {"BRACKETRIGHT", XK_bracketright},
    {"]", XK_bracketright},
    {"BACKSLASH", XK_backslash},
    {"\\", XK_backslash},
    {"SLASH", XK_slash},
    {"/", XK_slash},
    {"NUMPADENTER", XK_KP_Enter},
    {"NUMPADADD", XK_KP_Add},
    {"NUMPADSUBTRACT", XK_KP_Subtract},
};

std::optional<uint32_t> keysym_named(std::string_view upper) {
    if (upper.size() == 1) {
        char c = upper[0];
        if (c >= 'A' && c <= 'Z') return XK_a + static_cast<uint32_t>(c - 'A');
        if (c >= '0' && c <= '9') return XK_0 + static_cast<uint32_t>(c - '0');
    }
    if (upper.size() >= 2 && upper.size() <= 3 && upper[0] == 'F') {
        int n = 0;
        for (char c : upper.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 24 && upper[1] != '0') return XK_F1 + static_cast<uint32_t>(n - 1);
        return std::nullopt;
    }
    if (upper.size() == 7 && upper.starts_with("NUMPAD") && upper[6] >= '0' && upper[6] <= '9')
        return XK_KP_0 + static_cast<uint32_t>(upper[6] - '0');
    for (const auto& [name, sym] : kNamedKeys)
        if (name == upper) return sym;
    return std::nullopt;
}

}  // namespace

uint8_t modifier_named(std::string_view upper) {
    if (upper == "CTRL" || upper == "CONTROL") return kModCtrl;
    if (upper == "ALT" || upper == "OPTION") return kModAlt;
    if (upper == "SHIFT") return kModShift;
    if (upper == "CMD" || upper == "META" || upper == "SUPER" || upper == "COMMAND") return kModCmd;
    return 0;
}

std::vector<std::string_view> split_plus(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
}

Result<KeyCombo> parse_accelerator(std::string_view text) {
    KeyCombo combo;
    bool have_key = false;
    for (std::string_view piece : split_plus(text)) {
        std::string upper = base::to_upper(base::trim(piece));
        if (upper.empty()) return fail(fmt::format("\"{}\" has an empty part", text));
        if (uint8_t mod = modifier_named(upper)) {
            combo.modifiers |= mod;
            continue;
        }
        if (have_key) return fail(fmt::format("\"{}\" names more than one key", text));
        auto sym = keysym_named(upper);
        if (!sym) return fail(fmt::format("unknown key {}", upper));
        combo.keysym = *sym;
        have_key = true;
    }
    if (!have_key) return fail(fmt::format("\"{}\" names no key", text));
    return combo;
}

}  // namespace kv::shell
