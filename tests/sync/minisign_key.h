// A minisign key pair made by Debian's minisign, as an organisation makes its own, and
// signatures made with it: the tests check policy codes against what the real tool writes.
#pragma once

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace kv::testing {

class MinisignKey {
  public:
    MinisignKey();  // `minisign -G -W`
    // The public key in its base64 form (the second line of the key file).
    [[nodiscard]] const std::string& pub() const { return pub_; }
    // The signature file of `message` (`minisign -S`, or `-S -l` for the legacy kind), with
    // the given trusted comment.
    [[nodiscard]] std::string sign(const std::string& message, bool legacy = false,
                                   const std::string& trusted = "timestamp:1 file:policy") const;

  private:
    TempDir dir_;
    std::string pub_;
};

}  // namespace kv::testing
