// The Ask pipeline: one question turned into an answer with numbered sources. It runs in five
// phases on the caller's thread, each callable on its own (tests and the benchmark stop before
// the model call): planning (the prepared answer, the engine, the search words, the kind of
// answer, the budgets, the query vector), retrieval (memories, documents, organisation
// records, whether any fact matches; the one answer made without a model when nothing does),
// source assembly (ask_sources.h), the prompt with the model call (one retry after the bundled
// runtime stopped), and the checks of the answer (ask_checks.h, scope_check.h).
//
// Locks: every store call takes the Store lock for that call alone (the two fact searches of
// source assembly share one hold), the Settings lock only while the model's name is copied,
// the follow-up slot's and the chat server slot's only for a look; none is held during an
// embedding or a model call, and never two at once. Several runs may overlap; each carries its
// own scope flag and figures in its AskAnswer. The only value runs share is the follow-up slot
// (`last_cards`): the question and memories of the last run that answered through the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "engine/ask_env.h"
#include "engine/ask_records.h"
#include "engine/ask_sources.h"
#include "engine/ask_turn.h"
#include "engine/question_analysis.h"
#include "runtime/stream.h"
#include "runtime/target.h"
#include "state/fwd.h"
#include "store/memory_card.h"

namespace kv::engine {

// Where the pieces of a streamed answer go, in order, on the pipeline's thread; may be empty.
using TokenSink = runtime::TokenFn;

inline constexpr std::string_view kNothingFound =
    "I don't have any memories or documents about that yet.";

// The result of a run.
struct AskAnswer {
    std::string answer;
    std::vector<AskSource> sources;       // in number order; only the cited ones when any is cited
    bool scope_fixed = false;             // the scope check rewrote the answer
    bool checked = false;                 // the figures check ran for this answer
    std::vector<std::string> unverified;  // its figures that no source holds
    bool operator==(const AskAnswer&) const = default;
};

// The working record of one run, filled by planning and retrieval.
struct AskPlan {
    std::string question;  // as asked
    std::vector<AskTurn> history;
    bool draft = false;
    std::string model;  // the Settings `model` the engine was chosen for
    runtime::ModelTarget target;
    std::string search_text;
    std::string search_words;
    AnswerKind kind = AnswerKind::Specific;
    std::string style_hint;
    std::optional<store::TimeWindow> window;
    AskBudgets budgets;
    QueryVector query_vector;
    // Retrieval.
    std::vector<store::MemoryCard> cards;
    std::vector<store::FileHit> files;
    std::vector<store::OrgMemory> org_items;
    std::string org_name{kNoOrganisationName};
    bool facts_found = false;
    // The sources' reads that the memories found do not change, started by `retrieve`.
    std::shared_ptr<SourceReadsAhead> reads_ahead;
};

// The prompt of the model call and what the checks read of it.
struct AskPrompt {
    std::string system;
    std::string user;
    uint32_t max_tokens = 0;
    QuestionConstraints constraints;
};

// The model's answer as streamed and the target that gave it (after a restart, the bundled
// runtime at its new port).
struct ModelReply {
    std::string text;
    runtime::ModelTarget target;
};

// Budgets by the kind and the machine: memories 4, 10, 12 or 30, detailed 3, 4 or 5, ...
[[nodiscard]] AskBudgets ask_budgets(AnswerKind kind, bool large_machine);

// Planning. An AskAnswer when the answer cache held the question (its answer went to the sink
// as one piece); the engine choice's sentence when there is no engine.
[[nodiscard]] Result<std::variant<AskPlan, AskAnswer>> plan_question(
    state::AppState& state, const AskEnv& env, std::string_view question,
    std::vector<AskTurn> history, bool draft, const TokenSink& sink);
// Planning after the engine was chosen: everything but the cache and the engine choice.
[[nodiscard]] AskPlan plan_search(state::AppState& state, const AskEnv& env,
                                  std::string_view question, std::vector<AskTurn> history,
                                  bool draft);

// Retrieval into the plan. The nothing-found answer when nothing matches and the question
// names no known entity; the first memory search's error ends the run.
[[nodiscard]] Result<std::optional<AskAnswer>> retrieve(state::AppState& state, const AskEnv& env,
                                                        AskPlan& plan);

// The request: "Now: ...", the sources, the earlier turns, the question, its constraints and
// the answer style; the system text and the token budget (700 for a draft, 420 for lists,
// stories and summaries, 200 otherwise).
[[nodiscard]] AskPrompt build_prompt(const AskPlan& plan, const AskSourceText& sources);

// The streamed model call, once more after the bundled runtime stopped under it.
[[nodiscard]] Result<ModelReply> call_model(const AskEnv& env, const AskPlan& plan,
                                            const AskPrompt& prompt, const TokenSink& sink);

// The checks and the result; writes the follow-up slot.
[[nodiscard]] AskAnswer check_answer(const AskPlan& plan, const AskSourceText& sources,
                                     const AskPrompt& prompt, const ModelReply& reply);

// The whole run.
[[nodiscard]] Result<AskAnswer> answer_question(state::AppState& state, const AskEnv& env,
                                                std::string_view question,
                                                std::vector<AskTurn> history, bool draft,
                                                const TokenSink& sink);

// The follow-up slot: the question as typed and a copy of the memories of the last run.
struct LastCards {
    std::string question;
    std::vector<store::MemoryCard> cards;
};
void set_last_cards(LastCards value);
[[nodiscard]] std::optional<LastCards> last_cards();
// Empties it (forget_ask_memory, answer_cache.h).
void forget_last_cards();

}  // namespace kv::engine
