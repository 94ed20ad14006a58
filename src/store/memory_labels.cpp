#include "store/memory_labels.h"

#include <cmath>
#include <unordered_set>

#include "base/text_lines.h"
#include "sensitive/redact.h"
#include "store/columns.h"
#include "store/store.h"

namespace kv::store {
namespace {

// A list column as any JSON value; an empty array when the text does not parse.
nlohmann::json parsed_or_empty(const std::string& text) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    return value.is_discarded() ? nlohmann::json::array() : value;
}

}  // namespace

Result<std::string> MemoryStore::label_examples() {
    // A memory of kind "sensitive" held a secret: it is never an example, whatever its feedback.
    Statement select =
        KV_TRY(db_.prepare("SELECT m.activity_id, m.kind, m.title, m.summary, m.people, "
                           "m.organizations, m.dates, m.numbers, m.keep, "
                           "m.confidence, m.model, m.feedback, a.app_name, a.window_title, a.url, "
                           "a.started_at, a.ended_at, m.id FROM "
                           "memories m JOIN activities a ON a.id = m.activity_id WHERE m.feedback "
                           "IS NOT NULL AND m.kind != 'sensitive' "
                           "ORDER BY m.id"));
    std::string lines;
    while (KV_TRY(select.step())) {
        const int64_t activity_id = KV_TRY(read_int64(select, 0));
        const double confidence = KV_TRY(read_real(select, 9));
        nlohmann::json model = {
            {"confidence",
             std::isfinite(confidence) ? nlohmann::json(confidence) : nlohmann::json(nullptr)},
            {"dates", parsed_or_empty(KV_TRY(read_text(select, 6)))},
            {"keep", KV_TRY(read_flag(select, 8))},
            {"kind", KV_TRY(read_text(select, 1))},
            {"name", KV_TRY(read_text(select, 10))},
            {"numbers", parsed_or_empty(KV_TRY(read_text(select, 7)))},
            {"organizations", parsed_or_empty(KV_TRY(read_text(select, 5)))},
            {"people", parsed_or_empty(KV_TRY(read_text(select, 4)))},
            {"summary", KV_TRY(read_text(select, 3))},
            {"title", KV_TRY(read_text(select, 2))},
        };
        const std::optional<std::string> url = KV_TRY(read_optional_text(select, 14));
        // Examples leave the computer: the captured text passes the secret scanner once more,
        // for text stored before the scanner knew a kind of secret.
        const std::string text =
            sensitive::redact(KV_TRY(self().snapshot_texts(activity_id, kLabelTextBudget))).text;
        nlohmann::json example = {
            {"activity_id", activity_id},
            {"app", KV_TRY(read_text(select, 12))},
            {"ended_at", KV_TRY(read_int64(select, 16))},
            {"label", {{"keep", KV_TRY(read_text(select, 11)) == "keep"}}},
            {"memory_id", KV_TRY(read_int64(select, 17))},
            {"model", std::move(model)},
            {"started_at", KV_TRY(read_int64(select, 15))},
            {"text", text},
            {"url", url ? nlohmann::json(*url) : nlohmann::json(nullptr)},
            {"window_title", KV_TRY(read_text(select, 13))},
        };
        lines += example.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        lines += '\n';
    }
    return lines;
}

Result<std::vector<UnsentFeedback>> MemoryStore::unsent_feedback() {
    // The rule of label_examples: a "sensitive" memory is never an example, so it never waits
    // to be sent either (else labels_status would list it as waiting for ever).
    Statement select =
        KV_TRY(db_.prepare("SELECT id, title, feedback FROM memories WHERE feedback IS NOT NULL "
                           "AND feedback_sent_at IS NULL "
                           "AND kind != 'sensitive' ORDER BY id"));
    return read_rows<UnsentFeedback>(select, [](const Statement& row) -> Result<UnsentFeedback> {
        UnsentFeedback entry;
        entry.id = KV_TRY(read_int64(row, 0));
        entry.title = KV_TRY(read_text(row, 1));
        entry.feedback = KV_TRY(read_text(row, 2));
        return entry;
    });
}

Result<std::vector<LabelExamplePair>> MemoryStore::labels_export() {
    const std::string lines = KV_TRY(label_examples());
    std::unordered_set<int64_t> unsent;
    for (const UnsentFeedback& entry : KV_TRY(unsent_feedback())) unsent.insert(entry.id);
    std::vector<LabelExamplePair> examples;
    if (unsent.empty()) return examples;
    for (std::string_view line : base::cut_at_line_feeds(lines)) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        nlohmann::json example = nlohmann::json::parse(line, nullptr, false);
        if (!example.is_object()) continue;
        const auto id = example.find("memory_id");
        if (id == example.end() || !id->is_number_integer()) continue;
        if (id->is_number_unsigned() && id->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            continue;
        const int64_t memory_id = id->get<int64_t>();
        if (unsent.contains(memory_id))
            examples.push_back(LabelExamplePair{memory_id, std::move(example)});
    }
    return examples;
}

Status MemoryStore::mark_feedback_sent(std::span<const int64_t> memory_ids, int64_t sent_at) {
    Statement update =
        KV_TRY(db_.prepare("UPDATE memories SET feedback_sent_at = ?2 WHERE id = ?1"));
    for (int64_t id : memory_ids) {
        update.reset();
        update.bind_all(id, sent_at);
        KV_TRY(update.run());
    }
    return ok();
}

}  // namespace kv::store
