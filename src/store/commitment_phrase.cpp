#include "store/commitment_phrase.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"

namespace kv::store {
namespace {

constexpr std::array<std::string_view, 14> kCommitmentOpenings = {
    "i will ",       "i'll ",     "i\u2019ll ",   "i need to ", "i have to ",
    "i must ",       "i should ", "remember to ", "remind me ", "i am going to ",
    "i'm going to ", "we will ",  "we'll ",       "we need to "};

}  // namespace

bool is_commitment_phrase(std::string_view text) {
    const std::string lower = base::to_lower(base::trim(text));
    return std::ranges::any_of(kCommitmentOpenings, [&](std::string_view o) {
        return std::string_view(lower).starts_with(o);
    });
}

}  // namespace kv::store
