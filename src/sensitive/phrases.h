// Whole-phrase tests over lower-cased text: the code keywords of the one-time-code rule and
// the private-topic phrases. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::sensitive {

// True when `phrase` occurs at byte `at` of `lower_text` as a whole phrase: the character
// before it (if any) and the character after it (if any) are neither letters nor digits
// (Unicode sense). Callers lower-case the text first; phrases are lower case.
[[nodiscard]] bool phrase_at(std::string_view lower_text, std::size_t at, std::string_view phrase);

// The text lower-cased as base::to_lower does it, without the full case mapping's cost when
// the text is ASCII (where the two agree).
[[nodiscard]] std::string lower_text(std::string_view text);

// A list of phrases looked for in one pass over a text: at each place only the phrases that
// begin with its byte are tried, each with phrase_at's whole-phrase test.
class PhraseSet {
  public:
    explicit PhraseSet(std::span<const std::string_view> phrases);

    // The place in the list of the first phrase, in list order, that occurs in `lower_text`
    // as a whole phrase; none when no phrase does.
    [[nodiscard]] std::optional<std::size_t> first_found(std::string_view lower_text) const;

  private:
    struct Entry {
        std::size_t place;
        std::string_view phrase;
    };
    std::array<std::vector<Entry>, 256> by_first_byte_;
};

// One of the 32 code keywords occurs in `lower_text` as a whole phrase.
[[nodiscard]] bool has_code_keyword(std::string_view lower_text);

// A code keyword other than the six weak ones occurs as a whole phrase, and one of the 21
// announce phrases occurs anywhere: the text hands over a one-time code.
[[nodiscard]] bool announces_code(std::string_view lower_text);

}  // namespace kv::sensitive
