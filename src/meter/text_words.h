// The words by which usage metering tells two recorded texts apart. Pure; safe from any
// thread, no lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::meter {

// The pieces (store::word_pieces) of at least 2 bytes of UTF-8, lower-cased: a single
// accented letter (two bytes) passes, a single ASCII letter does not.
[[nodiscard]] std::vector<std::string> text_words(std::string_view text);

}  // namespace kv::meter
