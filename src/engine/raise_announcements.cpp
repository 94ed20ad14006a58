#include "engine/raise_announcements.h"

#include "base/log.h"
#include "base/unicode.h"
#include "engine/memory_engine.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "sync/membership.h"
#include "sync/sync_runner.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";

}  // namespace

std::string announcement_heading(const sync::Announcement& a) {
    return a.level == "must_read" ? "Must read: " + a.title : a.title;
}

std::string announcement_line(const sync::Announcement& a) {
    return std::string(base::first_chars(a.body, 160));
}

std::string markup_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void raise_announcements(state::AppState& state, platform::Keyring& keyring,
                         const sync::OrgServer& server, const AnnouncementOutlets& outlets) {
    const std::vector<sync::Announcement> fresh =
        sync::take_new_announcements(*base::lock(state.store));
    if (fresh.empty()) return;
    nlohmann::json ids = nlohmann::json::array();
    for (const sync::Announcement& a : fresh) {
        const std::string heading = announcement_heading(a);
        const std::string line = announcement_line(a);
        if (outlets.notch) outlets.notch("brief", heading, {line});
        if (outlets.notify) outlets.notify(markup_escaped(heading), markup_escaped(line));
        ids.push_back(a.id);
    }
    if (!base::lock(state.settings)->reportSeen) return;
    const std::optional<store::OrgSeat> seat = sync::membership::current(keyring);
    if (!seat) return;
    const std::optional<std::string> code = sync::readable_seat_code(keyring);
    if (!code) return;
    auto sent =
        server.org_action(seat->serverUrl, *code, {{"action", "seen"}, {"announcementIds", ids}});
    if (!sent) KV_DEBUG(kLog, "announcements: could not report them seen: {}", sent.error());
}

void raise_announcements(const EngineShared& shared) {
    static const sync::OrgServer server = sync::http_org_server();
    AnnouncementOutlets outlets;
    outlets.notch = shared.notch;
    if (shared.app) {
        state::App* app = shared.app;
        outlets.notify = [app](std::string_view title, std::string_view body) {
            (void)app->host().notify(title, body);
        };
    }
    raise_announcements(shared.state, shared.vault, server, outlets);
}

}  // namespace kv::engine
