// Whether a task's text reads as a personal commitment: the test by which the memory engine
// keeps the commitments it extracts and the organisation push tells them from other tasks.
// Pure; safe from any thread.
#pragma once

#include <string_view>

namespace kv::store {

// True when the trimmed, lower-cased text opens with a personal commitment: "i will ",
// "i'll ", "i’ll ", "i need to ", "i have to ", "i must ", "i should ", "remember to ",
// "remind me ", "i am going to ", "i'm going to ", "we will ", "we'll ", "we need to ".
// "I will" alone is not one: the opening needs a word after it.
[[nodiscard]] bool is_commitment_phrase(std::string_view text);

}  // namespace kv::store
