#include "commands/pill_commands.h"

#include <algorithm>

namespace kv::commands {

void apply_show_pill(store::Settings& settings) {
    settings.notchEnabled = true;
    settings.notchHiddenUntil = 0;
    settings.notchHiddenMeeting = 0;
    if (settings.notchPosition == "menubar") {
        settings.notchPosition = "top-center";
        settings.notchPositionChosen = true;
    }
}

void apply_dismiss_pill(store::Settings& settings, std::string_view kind,
                        std::optional<int64_t> meeting_id, std::optional<int64_t> until,
                        int64_t now) {
    if (kind == "30") {
        settings.notchHiddenUntil = now + kHalfHourMs;
    } else if (kind == "60") {
        settings.notchHiddenUntil = now + kHourMs;
    } else if (kind == "tomorrow") {
        settings.notchHiddenUntil = std::max(now, until.value_or(0));
    } else if (kind == "meeting") {
        settings.notchHiddenMeeting = meeting_id.value_or(0) > 0 ? *meeting_id : 0;
    } else if (kind == "always") {
        settings.notchEnabled = false;
    }
}

}  // namespace kv::commands
