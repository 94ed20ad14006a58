// Raising the organisation's new announcements, once per pass of the memory engine, right
// after its organisation job: each new "important" or "must_read" announcement becomes a pill
// in the notch and a desktop notification, and, when the person allows it (`reportSeen`),
// the organisation's server is told which were shown. Runs on the engine's thread; the Store
// lock only while the new ones are taken, no lock while they are shown or reported.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyring.h"
#include "state/fwd.h"
#include "sync/announcements.h"
#include "sync/org_server.h"

namespace kv::engine {

struct EngineShared;

// The heading and the line an announcement is shown with: "Must read: " before a must-read
// title; the first 160 characters of the body.
[[nodiscard]] std::string announcement_heading(const sync::Announcement& a);
[[nodiscard]] std::string announcement_line(const sync::Announcement& a);

// Text for a notification service that reads markup: &, < and > as entities.
[[nodiscard]] std::string markup_escaped(std::string_view text);

struct AnnouncementOutlets {
    std::function<void(std::string_view kind, std::string_view title,
                       const std::vector<std::string>& lines)>
        notch;
    std::function<void(std::string_view title, std::string_view body)>
        notify;  // markup already escaped
};

void raise_announcements(state::AppState& state, platform::Keyring& keyring,
                         const sync::OrgServer& server, const AnnouncementOutlets& outlets);
// The engine's pass: the notch and the host's notifications of the program, its HTTP server.
void raise_announcements(const EngineShared& shared);

}  // namespace kv::engine
