// A keyring held in memory, for tests and benchmarks: entries live as long as the object.
// Failures can be injected per operation to stand for a keyring that is locked, missing or
// not answering. Safe from any thread (its state is guarded).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/lock.h"
#include "platform/keyring.h"

namespace kv::platform {

class MemoryKeyring final : public Keyring {
  public:
    [[nodiscard]] Result<std::optional<std::string>> read(std::string_view name) override;
    [[nodiscard]] Status write(std::string_view name, std::string_view value) override;
    [[nodiscard]] Result<bool> remove(std::string_view name) override;

    // From now on the operation fails with `cause` (nothing: it works again).
    void fail_reads(std::optional<std::string> cause);
    void fail_writes(std::optional<std::string> cause);
    void fail_removes(std::optional<std::string> cause);
    // From now on a remove reports success and leaves the value readable (a keyring whose
    // deletion does not take); false: removes delete again.
    void keep_values_on_remove(bool keep);

    // What the keyring holds, for checks (not through the failures).
    [[nodiscard]] std::map<std::string, std::string> entries();
    [[nodiscard]] int writes();

  private:
    struct State {
        std::map<std::string, std::string, std::less<>> entries;
        std::optional<std::string> read_failure, write_failure, remove_failure;
        int writes = 0;
        bool removes_keep_values = false;
    };
    base::Guarded<State> state_;
};

}  // namespace kv::platform
