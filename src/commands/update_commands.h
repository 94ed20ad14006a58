// Program updates through the organisation's mirror: the two commands that the front end
// uses instead of the maker's update check when `org_restrictions` names a mirror.
//
// Both build an updater (sync/mirrored_update.h) whose one endpoint is the mirror of the
// organisation server in the membership record. `install_update_mirrored` emits
// "update-progress" {done, total} to all windows for every piece of the package received
// (`total` null when the server announced no length); after it the front end calls
// `restart_app`, which comes back as the installed version. Both run as asynchronous command
// tasks and hold no lock of the program across the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/writer.h"
#include "state/fwd.h"
#include "sync/mirrored_update.h"

namespace kv::commands {

inline constexpr std::string_view kNotSeatedForUpdates =
    "This computer is not seated; updates come from the Kovalune web site.";
inline constexpr std::string_view kAlreadyUpToDate = "Already up to date.";
inline constexpr std::string_view kUpdateProgress = "update-progress";

// The answer of `check_update_mirrored` when the mirror offers a newer version.
struct MirroredUpdate {
    std::string version;
    std::string body;    // the release notes, empty when the manifest has none
    std::string source;  // the organisation server's address without trailing "/"

    friend bool operator==(const MirroredUpdate&, const MirroredUpdate&) = default;
};

// {"version","body","source"} in this order.
void write_json(json::Writer& w, const MirroredUpdate& update);

struct MirrorUpdater {
    sync::Updater updater;
    std::string source;
};

// The updater of the membership's mirror, with the server address it names; fails with
// kNotSeatedForUpdates without a membership, and with the updater's own text.
[[nodiscard]] Result<MirrorUpdater> mirror_update_url(state::App& app, state::AppState& state);

// The newer version the mirror offers, or null.
[[nodiscard]] Result<std::optional<MirroredUpdate>> check_update_mirrored(state::App& app,
                                                                          state::AppState& state);

// Downloads, verifies and installs the newer version; kAlreadyUpToDate when there is none.
[[nodiscard]] Status install_update_mirrored(state::App& app, state::AppState& state);

}  // namespace kv::commands
