// The database's health, looked after in the memory engine's idle time:
// - damage that the Store's connection met while the program ran (store/damage.h: writing has
//   stopped) is shown as the engine status's last error on every pass and on the notch once
//   ("Database damaged" with the sentence);
// - once a day `PRAGMA cipher_integrity_check` reads every page of the file and checks its HMAC,
//   on a connection of its own to the file with the database key, so the Store lock is not held
//   while it reads (a few seconds for a large database). It is cheaper than `quick_check`
//   (which decrypts the same pages and walks every b-tree besides: 240 MB took 3.6-5.2 s
//   against 6.4-7.2 s) and finds what a bad disk or another program did to the file. A page
//   that fails is damage as above. The time of the last check is the settings row
//   "integrity_checked_at" (milliseconds since 1970).
//
// Runs on the memory engine's thread. Locks, one after the other: the Store (the row, and the
// stop of writes after damage was found), the engine status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "state/fwd.h"
#include "vault/vault.h"

namespace kv::engine {

inline constexpr int64_t kIntegrityCheckEveryMs = 86'400'000;
inline constexpr std::string_view kIntegrityCheckedRow = "integrity_checked_at";

using NotchCard = std::function<void(std::string_view kind, std::string_view title,
                                     const std::vector<std::string>& lines)>;

// One look: shows damage found, and runs the daily check when it is due. True when the check
// found damage (the pass ends there); a whole file lets the pass go on. Runs on every pass that
// does not wait for the user, with a model ready or not: the check needs none, and a program
// whose model never arrives (an offline machine) must still find damage before it writes more.
// The first look after a start runs the check when the last one is a day old or more.
bool look_after_database(state::AppState& state, vault::Vault& vault, const NotchCard& notch,
                         int64_t now_ms);

// Shows damage found already (the status on every call, the notch once), without the check:
// for the passes that wait while the user works.
void show_database_damage(state::AppState& state, const NotchCard& notch);

// The check itself, on a connection of its own to `db_path`: nothing when every page is whole,
// else the first problem the check names. An error when the file cannot be read at all.
[[nodiscard]] Result<std::optional<std::string>> check_database_file(
    const std::filesystem::path& db_path, vault::Vault& vault);

// Forgets that the damage was shown (for tests).
void forget_damage_shown();

}  // namespace kv::engine
