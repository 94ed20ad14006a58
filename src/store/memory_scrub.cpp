#include "store/memory_scrub.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "sensitive/redact.h"
#include "sensitive/verdict.h"

namespace kv::store {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::store";

}  // namespace

std::string sensitive_summary(sensitive::SecretKind kind) {
    return fmt::format("This held a {}. Kovalune kept nothing of it.",
                       sensitive::secret_label(kind));
}

std::string fact_text(const NewFact& fact) {
    return fact.subject + " " + fact.attribute + " " + fact.value;
}

std::vector<std::string> memory_texts(const ExtractedMemory& memory) {
    std::vector<std::string> texts;
    texts.reserve(1 + memory.decisions.size() + memory.tasks.size() + memory.facts.size() +
                  memory.numbers.size());
    texts.push_back(memory.summary);
    texts.insert(texts.end(), memory.decisions.begin(), memory.decisions.end());
    texts.insert(texts.end(), memory.tasks.begin(), memory.tasks.end());
    for (const NewFact& fact : memory.facts) texts.push_back(fact_text(fact));
    texts.insert(texts.end(), memory.numbers.begin(), memory.numbers.end());
    return texts;
}

void drop_secret_items(std::vector<NewFact>& facts) {
    std::erase_if(facts,
                  [](const NewFact& fact) { return sensitive::contains_secret(fact_text(fact)); });
}

void drop_secret_strings(std::vector<std::string>& texts) {
    std::erase_if(texts, [](const std::string& text) { return sensitive::contains_secret(text); });
}

std::optional<ExtractedMemory> scrub_model_memory(const ExtractedMemory& memory,
                                                  int64_t activity_id) {
    const std::vector<std::string> texts = memory_texts(memory);
    const sensitive::SecretVerdict verdict = sensitive::secret_verdict(memory.title, texts);
    switch (verdict.kind) {
        case sensitive::VerdictKind::Clean:
            return std::nullopt;
        case sensitive::VerdictKind::Whole: {
            const sensitive::SecretKind kind = verdict.kinds.front();
            KV_INFO(kLog, "sensitive: activity {}: nothing kept, it held a {}", activity_id,
                    sensitive::secret_label(kind));
            ExtractedMemory placeholder;
            placeholder.kind = std::string(kSensitiveKind);
            placeholder.title = std::string(kSensitiveTitle);
            placeholder.summary = sensitive_summary(kind);
            placeholder.model = memory.model;
            placeholder.confidence = memory.confidence;
            placeholder.dropped = 0;
            placeholder.keep = false;
            return placeholder;
        }
        case sensitive::VerdictKind::Partial:
            break;
    }

    std::string names;
    for (sensitive::SecretKind kind : verdict.kinds) {
        if (!names.empty()) names += ", ";
        names += sensitive::secret_label(kind);
    }
    KV_INFO(kLog, "sensitive: activity {}: cut out {}", activity_id, names);

    ExtractedMemory cleaned = memory;
    cleaned.title = sensitive::redact(memory.title).text;
    cleaned.summary = sensitive::redact(memory.summary).text;
    for (std::string& decision : cleaned.decisions) decision = sensitive::redact(decision).text;
    // A task holding a secret goes with its owner; the owners stay beside the tasks that remain.
    cleaned.tasks.clear();
    cleaned.task_owners.clear();
    for (size_t i = 0; i < memory.tasks.size(); ++i) {
        if (sensitive::contains_secret(memory.tasks[i])) continue;
        cleaned.tasks.push_back(memory.tasks[i]);
        cleaned.task_owners.push_back(i < memory.task_owners.size() ? memory.task_owners[i]
                                                                    : std::string());
    }
    drop_secret_items(cleaned.facts);
    drop_secret_strings(cleaned.numbers);
    return cleaned;
}

}  // namespace kv::store
