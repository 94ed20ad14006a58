// The secret scan of a model's memory before it is saved: nothing found (saved unchanged),
// redact (secrets cut out of the texts, facts, tasks and figures holding one left out), or
// replace (a placeholder that only says which kind of secret the activity held). The
// recognition itself is the capture's (sensitive/). Pure apart from its log line; called on the
// caller's thread, under the Store lock that the save holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sensitive/secret_kind.h"
#include "store/memory_save.h"

namespace kv::store {

inline constexpr std::string_view kSensitiveTitle = "Sensitive content removed";

// "This held a {}. Kovalune kept nothing of it." with the kind's label ("a" for every kind).
[[nodiscard]] std::string sensitive_summary(sensitive::SecretKind kind);

// The texts that the verdict judges besides the title, in order: the summary, each decision,
// each task, each fact as subject, attribute and value joined by single blanks, and each figure
// of `numbers` (a code or card number can stand there alone, and must not pass unjudged).
[[nodiscard]] std::vector<std::string> memory_texts(const ExtractedMemory& memory);

// A fact's text as the secret tests see it.
[[nodiscard]] std::string fact_text(const NewFact& fact);

// Removes, in place, every fact (by its text) or entry that holds a secret; the rest keep
// their order.
void drop_secret_items(std::vector<NewFact>& facts);
void drop_secret_strings(std::vector<std::string>& texts);

// The replacement to save in place of `memory`, or none when nothing was found. Logs
// "sensitive: activity {}: nothing kept, it held a {}" or "sensitive: activity {}: cut out {}".
[[nodiscard]] std::optional<ExtractedMemory> scrub_model_memory(const ExtractedMemory& memory,
                                                                int64_t activity_id);

}  // namespace kv::store
