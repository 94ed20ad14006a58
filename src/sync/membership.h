// The organisation membership of this computer: the record of the organisation whose seat it
// holds, or none, and how a seat is kept, read and forgotten.
//
// The seat code lives in the keyring entry "com.kovalune.desktop.org" (trimmed), the join time
// in "com.kovalune.desktop.org.since" (decimal milliseconds); an entry of white space only
// counts as absent. The record comes from the code (sync/seat_code.h) and its join time.
//
// The record sits in one process-wide cache with three states: unknown (nothing read since
// start), absent, present. Its lock (base::lock) is taken only to copy the record in or out,
// never during a keyring call; only load, store and forget (and `remember`) write it. Start-up
// attaches the program's keyring, through which an unknown cache is first read.
//
// The seat code is a secret: nothing here logs it or hands it to an answer. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/keyring.h"
#include "store/org_seat.h"

namespace kv::sync {

using OrgSeat = store::OrgSeat;

namespace membership {

inline constexpr std::string_view kOtherOrgHeld =
    "This computer already holds a seat in another organisation. Confirm in the app before "
    "replacing it.";

// The keyring through which `current()` reads an unknown cache (start-up attaches the
// program's); none attached: an unknown cache answers none without reading.
void attach_keyring(platform::Keyring* keyring);

// A copy of the cached membership; an unknown cache is loaded first (without the lock held).
[[nodiscard]] std::optional<OrgSeat> current();
[[nodiscard]] std::optional<OrgSeat> current(platform::Keyring& keyring);

// Reads the membership afresh. A failed read or a missing or blank code makes the cache
// absent; an unreadable code answers none and leaves the cache as it was. The join time is
// the ".since" entry as a signed decimal ("+123" reads as 123), else 0.
[[nodiscard]] std::optional<OrgSeat> load_membership(platform::Keyring& keyring);

// Keeps a seat code: refused with the reader's sentence, with kOtherOrgHeld when another
// organisation's seat is held and `replace` is false, or with the keyring's error (nothing
// changed). The join time `now` is written too (a failure there is ignored).
[[nodiscard]] Result<OrgSeat> store_membership(platform::Keyring& keyring, std::string_view code,
                                               bool replace, int64_t now);

// Deletes both entries; when the code is still readable after that, logs a warning and blanks
// both. The cache becomes absent. Never fails.
void forget_membership(platform::Keyring& keyring);

// Replaces the cached membership (none: absent). Whoever changes the membership also forgets
// the engine's relay route (engine::forget_proxy_route).
void remember(std::optional<OrgSeat> seat);

// The cache back to unknown, as at start (tests stand for a restart with it).
void forget_cache();

}  // namespace membership
}  // namespace kv::sync
