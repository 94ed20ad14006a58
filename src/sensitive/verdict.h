// The verdict on a whole memory: clean, a secret as a whole (to be replaced entirely), or
// holding secrets in places (to be cleaned field by field). The memory engine's scrubbing and
// the one-time sweep of stored memories ask it. Pure; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sensitive/secret_kind.h"

namespace kv::sensitive {

enum class VerdictKind { Clean, Whole, Partial };

struct SecretVerdict {
    VerdictKind kind = VerdictKind::Clean;
    // Whole: the one kind the memory is; Partial: the kinds found, in the scanner's order of
    // discovery; Clean: empty.
    std::vector<SecretKind> kinds;

    friend bool operator==(const SecretVerdict&, const SecretVerdict&) = default;
};

// `heading` is the memory's title; `texts` its summary and list items (decisions, tasks,
// facts), joined with "\n" into the body; secrets are found in the heading and the body. The
// rules, first that holds: a one-time code found, or a strong code keyword with an announce
// phrase in the body → whole one-time code; a recovery phrase in the heading, or recovery
// codes with a list phrase in the body → whole recovery codes; a private key with "key" in
// the heading or a body that opens with a key block → whole private key; a password-reset
// heading, or "password" in the heading with a password found → whole password; other
// secrets → partial, unless the heading holds nothing but markers once cleaned (whole, the
// first kind); nothing → clean.
[[nodiscard]] SecretVerdict secret_verdict(std::string_view heading,
                                           std::span<const std::string> texts);

}  // namespace kv::sensitive
