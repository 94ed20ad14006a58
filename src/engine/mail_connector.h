// The mail connector: while the setting `mailEnabled` is on, the connectors folder holds
// "apple-mail.json", an ordinary script connector that runs the mail helper (kovalune-mail)
// every 30 minutes; the messages become documents under "connector://apple-mail/" (and, with
// `mailMemories`, activities). Turning mail off deletes the file and those documents.
//
// Runs on its caller's thread (start-up, or the update_settings command). The Settings lock
// is held only to read the two flags, the Store lock only around the removal; the file is
// written with no lock held.
#pragma once

#include <string>
#include <string_view>

#include "state/fwd.h"

namespace kv::engine {

inline constexpr std::string_view kMailConnectorId = "apple-mail";
inline constexpr std::string_view kMailHelper = "kovalune-mail";

// The text of "apple-mail.json" for the helper at `command`.
[[nodiscard]] std::string mail_connector_text(std::string_view command, bool memories);

// Writes the file and queues a run (mail on), or removes the file and the mail documents
// (mail off, when the file is there). Reports only through the log.
void mail_connector(state::AppState& state);

}  // namespace kv::engine
