// The desktop keyring: named secrets kept by the system on this computer, one entry per name.
// On Linux this is the Secret Service (libsecret), items in the default, persistent collection;
// `MemoryKeyring` (platform/memory_keyring.h) stands in for it in unit tests.
//
// The program's logic never calls this directly: the vault (vault/vault.h) reads and writes
// through it. Implementations keep no state of the program's and are safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kv::platform {

// What every entry of the program carries beside its value.
inline constexpr std::string_view kKeyringUserName = "kovalune";
inline constexpr std::string_view kKeyringComment = "Kovalune (native)";
// The cause a read answers when the keyring stays locked (the user did not unlock it).
inline constexpr std::string_view kKeyringLocked = "the keyring is locked";

class Keyring {
  public:
    virtual ~Keyring() = default;

    // The stored bytes of the entry `name`, as written; nothing only when the keyring answered
    // that no such entry exists. A keyring that is locked, missing or not answering is an error
    // (a short cause, without the entry's value), never "no entry".
    [[nodiscard]] virtual Result<std::optional<std::string>> read(std::string_view name) = 0;
    // Creates the entry or replaces its value.
    [[nodiscard]] virtual Status write(std::string_view name, std::string_view value) = 0;
    // Deletes the entry: true when one was deleted, false when the keyring answered that there
    // was none.
    [[nodiscard]] virtual Result<bool> remove(std::string_view name) = 0;
};

// The keyring of the user's desktop session, shared by the whole process.
[[nodiscard]] Keyring& system_keyring();

}  // namespace kv::platform
