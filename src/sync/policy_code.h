// Capture policy codes: an organisation's capture policy as it hands it out, signed with its
// minisign key:
//
//     "kovalune-policy1|{orgId}|{issuedAt ms}|{base64 of the policy JSON}[|anything]::{signature}"
//
// The signature (a minisign signature file, or base64 of one) covers the text before the
// first "::" exactly as it stands after the whole code is trimmed, a fifth part included.
// A code is accepted only for the organisation of this device's membership and only when
// that organisation's key (`orgPub`) signed it. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/capture_policy.h"
#include "store/org_seat.h"

namespace kv::sync {

inline constexpr std::string_view kPolicyMagic = "kovalune-policy1";
inline constexpr std::string_view kNotAPolicy = "That is not a policy code.";
inline constexpr std::string_view kPolicyDate = "The policy's date could not be read.";
inline constexpr std::string_view kPolicyNoBody = "The policy is missing its body.";
inline constexpr std::string_view kPolicyUnreadable = "The policy's body is not readable.";
inline constexpr std::string_view kPolicyOlder = "This policy is older than the one in place.";

// The policy of a code, checked in this order (the first failure is the answer): "That is
// not a policy code.", "The policy's date could not be read.", "The policy is missing its
// body.", "This policy is from another organisation, not {orgName}.", "This policy was not
// signed by {orgName}.", "The policy's body is not readable.", "The policy's body is
// malformed: {reason}". The code's organisation id and time of issue replace the body's; the
// four lists are trimmed entry by entry (empty entries dropped) and the note is trimmed and
// cut to 300 characters.
[[nodiscard]] Result<store::CapturePolicy> read_policy_code(std::string_view code,
                                                            const store::OrgSeat& seat);

// "The policy's body is malformed: {reason}".
[[nodiscard]] std::string policy_body_error(std::string_view reason);

// A policy of the organisation whose policy is held replaces it only when it was not issued
// earlier: "This policy is older than the one in place." (another organisation's held policy
// never holds a new one back).
[[nodiscard]] Status not_older(const std::optional<store::CapturePolicy>& held,
                               const store::CapturePolicy& next);

}  // namespace kv::sync
