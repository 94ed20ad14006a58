// The secret scanner: finds private keys, one-time codes, recovery codes, passwords, API keys
// and tokens, and card numbers in a text and replaces each by its fixed marker, so that no
// secret reaches the database. Capture cleans every snapshot with it (through
// privacy::clean_for_storage), the clipboard watcher every copy, the file index every document
// chunk, and the memory engine every memory before it is saved.
//
// Hand-written scans over characters and words with small fixed tables; no state, no lock, no
// settings. Safe from any thread at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sensitive/secret_kind.h"

namespace kv::sensitive {

struct Redaction {
    std::string text;
    // Each kind found, once, in the order in which it was first found.
    std::vector<SecretKind> kinds;

    [[nodiscard]] bool found(SecretKind kind) const;
};

// Private-key blocks over the whole text first; then, line by line (lines split at "\n"),
// the values in each address (addresses.h: with a "://", or without one when it begins with a
// host name), one-time codes, recovery codes,
// passwords, keys and tokens, and card numbers. Two countdowns
// carry from line to line: a code keyword makes the next three lines that are shaped like
// codes code lines too, and a recovery phrase keeps a list of codes open through up to three
// other lines.
// Lines that a quick look shows to be plain (nothing any rule needs, no countdown running)
// are copied as they are. Linear in the text's length, and of fixed depth however the text's
// addresses nest.
[[nodiscard]] Redaction redact(std::string_view text);

// The same scan with every line taken through every rule: always redact's answer, only
// slower. Kept to check the quick look against.
[[nodiscard]] Redaction redact_every_line(std::string_view text);

// The scanner finds any kind of secret, or the text mentions a code.
[[nodiscard]] bool contains_secret(std::string_view text);

}  // namespace kv::sensitive
