#include "hotkeys/shortcut_text.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "base/unicode.h"
#include "shell/accelerator.h"
#include "shell/accelerator_text.h"

namespace kv::hotkeys {
namespace {

// The key's normalised name (step 4 of the grammar) from its upper-cased piece.
std::string normal_key_name(const std::string& upper) {
    auto one_after = [&](std::string_view prefix) -> std::optional<std::string> {
        if (!upper.starts_with(prefix)) return std::nullopt;
        std::string_view rest = std::string_view(upper).substr(prefix.size());
        if (base::char_count(rest) != 1) return std::nullopt;
        return std::string(rest);
    };
    if (auto c = one_after("KEY")) return *c;
    if (auto c = one_after("DIGIT")) return *c;
    static constexpr std::pair<std::string_view, std::string_view> kRenames[] = {
        {"UP", "Up"},          {"ARROWUP", "Up"},        {"DOWN", "Down"},
        {"ARROWDOWN", "Down"}, {"LEFT", "Left"},         {"ARROWLEFT", "Left"},
        {"RIGHT", "Right"},    {"ARROWRIGHT", "Right"},  {"TAB", "Tab"},
        {"END", "End"},        {"HOME", "Home"},         {"SPACE", "Space"},
        {"ENTER", "Enter"},    {"RETURN", "Enter"},      {"DELETE", "Delete"},
        {"PAGEUP", "PageUp"},  {"PAGEDOWN", "PageDown"}, {"BACKSPACE", "Backspace"},
    };
    for (const auto& [from, to] : kRenames)
        if (from == upper) return std::string(to);
    return upper;
}

}  // namespace

Result<std::string> normalise_accelerator(std::string_view text) {
    uint8_t mods = 0;
    std::optional<std::string> key;
    for (std::string_view piece : shell::split_plus(text)) {
        std::string_view trimmed = base::trim(piece);
        if (trimmed.empty()) return fail("That is not a key combination.");
        std::string upper = base::to_upper(trimmed);
        if (uint8_t mod = shell::modifier_named(upper)) {
            mods |= mod;
            continue;
        }
        if (key) return fail("Use one key with the modifiers.");
        key = normal_key_name(upper);
    }
    if (!key) return fail("Add a key, not only modifiers.");
    if (!(mods & (shell::kModCtrl | shell::kModAlt | shell::kModCmd)))
        return fail(
            "Include Control, Alt or the Windows key, so the shortcut does not take a key "
            "from every app.");
    std::string result;
    for (auto [bit, name] :
         {std::pair{shell::kModCtrl, "Ctrl"}, std::pair{shell::kModAlt, "Alt"},
          std::pair{shell::kModShift, "Shift"}, std::pair{shell::kModCmd, "Cmd"}}) {
        if (mods & bit) {
            result += name;
            result += '+';
        }
    }
    result += *key;
    if (!shell::parse_accelerator(result))
        return fail(fmt::format("{} cannot be used as a shortcut.", result));
    return result;
}

}  // namespace kv::hotkeys
