// The seat code: the opaque text that the organisation's server issues when this computer
// joins, kept in the keyring and sent to the server as the bearer token. It reads as
//
//     "kvseat1." + base64 of compact JSON {"orgId","orgName","serverUrl","seatEmail","orgPub"}
//                + "." + the server's secret
//
// and the membership record (all but its join time) comes from it. The same code always
// gives the same record. Pure functions; any thread. A code is a secret: it never reaches a
// log, an answer or an event.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "store/org_seat.h"

namespace kv::sync {

inline constexpr std::string_view kSeatPrefix = "kvseat1.";
inline constexpr std::string_view kUnreadableSeat =
    "The server sent a seat this version cannot read.";

// The record of a code (white space around it ignored), `activatedAt` 0. Refused with
// "The server sent a seat this version cannot read." when the prefix, the base64, the JSON
// (five strings, each key once) or the secret is missing or wrong, and when its serverUrl
// is not an address a token may go to (sync::secure_address).
[[nodiscard]] Result<store::OrgSeat> read_seat_code(std::string_view code);

// The code of a record and a secret, as the organisation's server writes it.
[[nodiscard]] std::string seat_code_for(const store::OrgSeat& seat, std::string_view secret);

}  // namespace kv::sync
