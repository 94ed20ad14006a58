#include "engine/commitment_closure.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>

#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "engine/briefing_text.h"
#include "engine/compare_words.h"
#include "runtime/complete.h"
#include "state/app_state.h"
#include "store/memory_card.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr uint32_t kOpenTaskLimit = 500;
constexpr size_t kTextBudget = 1'500;

constexpr std::string_view kInstructions =
    "You check whether a later record shows that an earlier commitment was carried out. You are "
    "given the "
    "person's open commitments, numbered, and one new memory from their own computer: a reply they "
    "wrote, a "
    "message they sent, a document they finished, a meeting that happened. Mark a commitment done "
    "only when "
    "the memory itself shows the thing was done, not merely discussed or planned. When done, say "
    "in one "
    "plain sentence what shows it, starting with \"You\". Never invent detail that is not in the "
    "memory.";

std::string user_message(const std::vector<store::Task>& candidates, const store::MemoryCard& card,
                         std::string_view text) {
    std::string message = "Open commitments:\n";
    for (size_t i = 0; i < candidates.size(); ++i)
        message += fmt::format("{}. {}\n", i + 1, candidates[i].text);
    std::string flat(text);
    std::ranges::replace(flat, '\n', ' ');
    message += fmt::format("\nNew memory ({}, {}):\nTitle: {}\nSummary: {}\nPeople: {}\nText: {}",
                           card.app_name, card.kind, card.title, card.summary,
                           fmt::join(card.people, ", "), flat);
    return message;
}

}  // namespace

std::vector<TaskEvidence> done_items(const json::Value& entries) {
    std::vector<TaskEvidence> items;
    if (!entries.is_array()) return items;
    for (const json::Value& entry : entries) {
        if (!entry.is_object()) continue;
        const auto done = entry.find("done");
        if (done == entry.end() || !done->is_boolean() || !done->get<bool>()) continue;
        if (auto item = read_task_evidence(entry)) items.push_back(std::move(*item));
    }
    return items;
}

std::vector<std::string> name_words(std::span<const std::string> people,
                                    std::span<const std::string> organizations,
                                    std::span<const std::string> projects) {
    std::vector<std::string> words;
    for (std::span<const std::string> list : {people, organizations, projects}) {
        std::vector<std::string> of_list = word_sets(list);
        words.insert(words.end(), std::make_move_iterator(of_list.begin()),
                     std::make_move_iterator(of_list.end()));
    }
    return words;
}

bool mentions_any_word(std::span<const std::string> words, const store::Task& task) {
    const std::vector<std::string> pieces = lower_pieces(task.text);
    return std::ranges::any_of(pieces, [&](const std::string& piece) {
        return !piece.empty() && std::ranges::find(words, piece) != words.end();
    });
}

std::vector<store::Task> commitment_candidates(std::span<const store::Task> open_tasks,
                                               std::span<const std::string> words,
                                               int64_t memory_created_at) {
    std::vector<store::Task> candidates;
    for (const store::Task& task : open_tasks) {
        const int64_t age = memory_created_at - task.created_at;
        if (age > 0 && age <= kCandidateWindowMs && mentions_any_word(words, task))
            candidates.push_back(task);
    }
    std::ranges::stable_sort(candidates, [](const store::Task& a, const store::Task& b) {
        return a.created_at > b.created_at;
    });
    if (candidates.size() > kMostCandidates) candidates.resize(kMostCandidates);
    return candidates;
}

std::vector<TaskEvidence> parse_resolved_commitments(std::string_view answer) {
    const std::optional<json::Value> resolved = answer_list(answer, "resolved");
    return resolved ? done_items(*resolved) : std::vector<TaskEvidence>{};
}

const json::Value& resolved_schema() {
    static const json::Value schema = json::Value::parse(R"({
        "type": "object",
        "properties": {
            "resolved": {
                "type": "array",
                "items": {
                    "type": "object",
                    "properties": {
                        "task": {"type": "integer"},
                        "done": {"type": "boolean"},
                        "evidence": {"type": "string"}
                    },
                    "required": ["task", "done", "evidence"]
                }
            }
        },
        "required": ["resolved"]
    })");
    return schema;
}

Result<size_t> close_commitments(state::AppState& state, const runtime::ModelTarget& target,
                                 int64_t activity_id, int64_t now) {
    store::MemoryCard card;
    std::vector<store::Task> open_tasks;
    std::string text;
    {
        auto store = base::lock(state.store);
        auto found = KV_TRY(store->card_for_activity(activity_id));
        if (!found || !found->keep) return size_t{0};
        card = std::move(*found);
        open_tasks = KV_TRY(store->tasks_by_status("open", kOpenTaskLimit));
        auto texts = store->snapshot_texts(activity_id, kTextBudget);
        if (texts) text = std::move(*texts);
    }
    const std::vector<std::string> words =
        name_words(card.people, card.organizations, card.projects);
    if (words.empty()) return size_t{0};
    const std::vector<store::Task> candidates =
        commitment_candidates(open_tasks, words, card.created_at);
    if (candidates.empty()) return size_t{0};

    const runtime::Completion answer = KV_TRY(runtime::complete(
        target, system_prompt(kInstructions), user_message(candidates, card, text),
        resolved_schema(), kClosureAnswerTokens));
    size_t closed = 0;
    for (const TaskEvidence& item : parse_resolved_commitments(answer.text)) {
        if (item.task > candidates.size()) continue;
        const store::Task& task = candidates[item.task - 1];
        const bool changed = KV_TRY(
            base::lock(state.store)->close_task_by_engine(task.id, item.evidence, card.id, now));
        if (!changed) continue;
        KV_INFO(kLog, "commitments: closed task {} ({} chars): {} chars of evidence", task.id,
                base::char_count(task.text), base::char_count(item.evidence));
        ++closed;
    }
    return closed;
}

}  // namespace kv::engine
