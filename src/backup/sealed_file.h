// Backup files sealed and opened through the file system in 1 MiB pieces, byte for byte the
// files of sealed_format.h's one-shot `encrypt`, so that a database of any size passes
// through a small, wiped buffer instead of memory whole.
//
// Opening reads the first 45 bytes and refuses anything that is not a backup before it reads
// further or derives a key. With the key, it opens the first 64 plain bytes (without the tag)
// and lets the caller's check judge them: a file past 64 MiB whose first bytes the check
// refuses is answered `kWrongPassphrase` at once, whatever its size, instead of being read
// whole (a smaller one goes on, so that its answer says whether the tag matched). It then
// checks the tag over the whole file in a first pass, and
// writes plain bytes only in a second pass, after the tag matched and the caller's check of
// the first plain bytes passed; that pass checks the tag again, so a file changed between
// the passes leaves nothing behind.
//
// Plain functions without shared state; any thread, one call per output file at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "backup/file_io.h"
#include "backup/sealed_format.h"
#include "base/result.h"

namespace kv::backup {

// Seals the file `plain` into `sealed` (made anew, mode 0600, synced to the disk before it is
// closed). Errors: the derivation's, `kEncryptionFailed` for a file too long for the cipher,
// the system's text for a file that cannot be read or written; `sealed` is deleted then.
[[nodiscard]] Status seal_file(const std::filesystem::path& plain,
                               const std::filesystem::path& sealed, std::string_view passphrase);
[[nodiscard]] Status seal_file(const std::filesystem::path& plain,
                               const std::filesystem::path& sealed, std::string_view passphrase,
                               const SealParams& params);

// The largest backup file opened: 64 GiB, far past any database of this program's. A larger
// file (a sparse one with a backup's head, say) is refused before a byte of it is read; so is
// anything the path check refuses (a named pipe, a file of procfs).
inline constexpr uint64_t kLargestBackup = 64ull << 30;
inline constexpr std::string_view kBackupTooLarge =
    "the file is larger than 64 GiB, more than a Kovalune backup can be";

// Judges the first plain bytes (64 of them, fewer when the whole is shorter) before any byte
// is written; its error ends the opening with that text.
using PlainCheck = std::function<Status(std::span<const uint8_t> first_bytes)>;

// Opens the backup file `sealed` into `plain` (made anew, mode 0600). Errors: the system's
// text for a file that cannot be read or written, `kNotABackup`, `kWrongPassphrase`, the
// derivation's, or the check's. Nothing is left at `plain` after an error.
[[nodiscard]] Status open_file(const std::filesystem::path& sealed,
                               const std::filesystem::path& plain, std::string_view passphrase,
                               const PlainCheck& check = {});
// The same into the open, empty file `plain` (an unnamed file, say), written from its start;
// after an error it is cut back to no bytes.
[[nodiscard]] Status open_file(const std::filesystem::path& sealed, File& plain,
                               std::string_view passphrase, const PlainCheck& check = {});

}  // namespace kv::backup
