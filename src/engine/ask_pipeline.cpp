#include "engine/ask_pipeline.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/local_days.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "engine/answer_cache.h"
#include "engine/answer_helpers.h"
#include "engine/ask_checks.h"
#include "engine/prompt_pieces.h"
#include "engine/query_embedding.h"
#include "engine/scope_check.h"
#include "engine/search_words.h"
#include "engine/user_note.h"
#include "runtime/server.h"
#include "state/app_state.h"
#include "store/memory_search.h"
#include "store/neighbour_rows.h"
#include "sync/membership.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr size_t kFollowUpWords = 5;
constexpr uint32_t kFileHits = 4;
constexpr size_t kHistoryAnswerChars = 600;
constexpr size_t kMostHistoryTurns = 3;
constexpr uint32_t kDraftTokens = 700;
constexpr uint32_t kLongTokens = 420;
constexpr uint32_t kShortTokens = 200;

constexpr std::string_view kAnswerText =
    "You are Kovalune, their memory of what they saw and did on this computer; every source begins "
    "with when it "
    "happened. Most of it is somebody else's: a post, an article, a page about another company. "
    "Say \"you\" only "
    "for what a memory shows them doing, writing, deciding or being asked for; otherwise name "
    "whose it was. "
    "Someone else's sale is never theirs and never something they owe. Lead with the answer in one "
    "or two "
    "sentences, then only the detail that matters. Plain prose: no headings, lists, markdown, or "
    "\"based on your "
    "memories\". Use only the memories given and cite them inline as [1], [2]; if they do not hold "
    "the answer, say "
    "so in a sentence and offer the closest thing you have. Take numbers, dates and names from a "
    "FACTS block "
    "exactly as written; when two disagree give the newest and note the older with its date. "
    "Answer what was "
    "asked: if the question names a time, a person or a thing, the first sentence answers inside "
    "it or says "
    "plainly there is nothing for it, and never leads with a figure belonging to another period or "
    "person. A "
    "question with no time word is about everything, not today. A source's own time is the truth "
    "about when; a "
    "date inside the text is a subject, not a timestamp. Anything pending or unpaid is not money "
    "spent. When "
    "something happened more than once, give the most recent and note there were earlier ones.";
constexpr std::string_view kWriterText =
    "You write on behalf of the person you are talking to, using ONLY their memories provided: "
    "emails, messages, "
    "summaries, replies. Match what they ask for (tone, length, recipient). Use the facts, names, "
    "numbers and dates "
    "from the memories; never invent details, and put [square brackets] around anything they must "
    "fill in. Cite the "
    "memories you drew on at the end as a single line: Sources: [1], [2]. Plain text, no markdown.";

base::Guarded<std::optional<LastCards>>& last_cards_slot() {
    static base::Guarded<std::optional<LastCards>> slot;
    return slot;
}

bool holds_memory(const std::vector<store::MemoryCard>& cards, int64_t id) {
    return std::ranges::any_of(cards, [id](const store::MemoryCard& card) {
        return card.id == id || std::ranges::find(card.ids, id) != card.ids.end();
    });
}

// Appends the hits that no card stands for yet, while fewer than `limit` cards are kept.
void add_new_hits(std::vector<store::MemoryCard>& cards, std::vector<store::MemoryCard> hits,
                  size_t limit) {
    for (store::MemoryCard& hit : hits) {
        if (cards.size() >= limit) break;
        if (!holds_memory(cards, hit.id)) cards.push_back(std::move(hit));
    }
}

SourceInputs source_inputs(const AskPlan& plan) {
    return SourceInputs{plan.question, plan.kind,  plan.search_words,
                        plan.budgets,  plan.cards, plan.org_items,
                        plan.org_name, plan.files, plan.reads_ahead};
}

// The kinds of the CONSTRAINTS line's clauses, for the log (their texts hold the user's words).
std::string clause_kinds(const QuestionConstraints& c) {
    std::vector<std::string> kinds;
    if (c.window) kinds.emplace_back("window");
    if (!c.people.empty()) kinds.emplace_back("people");
    if (c.amount) kinds.emplace_back("amount");
    if (!c.stated.empty()) kinds.emplace_back("stated");
    return fmt::format("{}", fmt::join(kinds, ", "));
}

std::string history_block(const std::vector<AskTurn>& history) {
    std::string turns;
    const size_t first =
        history.size() > kMostHistoryTurns ? history.size() - kMostHistoryTurns : 0;
    for (size_t i = first; i < history.size(); ++i)
        turns += fmt::format("They asked: {}\nYou answered: {}\n\n", history[i].question,
                             base::first_chars(history[i].answer, kHistoryAnswerChars));
    return turns.empty() ? std::string() : "EARLIER IN THIS CONVERSATION:\n" + turns;
}

uint32_t token_budget(bool draft, AnswerKind kind) {
    if (draft) return kDraftTokens;
    switch (kind) {
        case AnswerKind::List:
        case AnswerKind::Story:
        case AnswerKind::Summary:
            return kLongTokens;
        default:
            return kShortTokens;
    }
}

}  // namespace

AskBudgets ask_budgets(AnswerKind kind, bool large_machine) {
    AskBudgets b;
    b.broad = kind == AnswerKind::List || kind == AnswerKind::Story ||
              kind == AnswerKind::Summary || kind == AnswerKind::Owed;
    b.large = large_machine;
    b.memories = b.broad ? (large_machine ? 30 : 12) : (large_machine ? 10 : 4);
    b.detailed = b.broad ? 3 : (large_machine ? 5 : 4);
    b.org_items = b.broad ? 6 : 4;
    b.facts_asked = b.broad ? 16 : 8;
    b.facts_kept = b.broad ? 20 : 12;
    b.excerpt_bytes = large_machine ? 800 : 380;
    return b;
}

Result<std::variant<AskPlan, AskAnswer>> plan_question(state::AppState& state, const AskEnv& env,
                                                       std::string_view question,
                                                       std::vector<AskTurn> history, bool draft,
                                                       const TokenSink& sink) {
    if (history.empty() && !draft) {
        if (auto cached = cached_answer(question, env.now())) {
            if (sink) sink(cached->answer);
            AskAnswer answer;
            answer.answer = std::move(cached->answer);
            answer.sources = std::move(cached->sources);
            return answer;
        }
    }
    const std::string model = base::lock(state.settings)->model;
    runtime::ModelTarget target = KV_TRY(env.target(model));
    AskPlan plan = plan_search(state, env, question, std::move(history), draft);
    plan.model = model;
    plan.target = std::move(target);
    return plan;
}

AskPlan plan_search(state::AppState& state, const AskEnv& env, std::string_view question,
                    std::vector<AskTurn> history, bool draft) {
    AskPlan plan;
    plan.question = question;
    plan.history = std::move(history);
    plan.draft = draft;
    plan.search_text = plan.question;
    if (!plan.history.empty() && base::split_white_space(question).size() <= kFollowUpWords)
        plan.search_text = fmt::format("{} {}", plan.history.back().question, question);
    // On a search connection: a long question's lookups keep no other command waiting.
    if (auto resolved = state::search_store(state, [&](store::Store& store) {
            return store.resolve_person_name(plan.search_text);
        }))
        plan.search_text = std::move(*resolved);
    plan.search_words = retrieval_query(plan.search_text);
    const AnswerStyle style = answer_style(question, env.now());
    plan.kind = style.kind;
    plan.style_hint = style.hint;
    plan.window = style.window;
    plan.budgets = ask_budgets(plan.kind, is_large_machine());
    plan.query_vector = env.embed(plan.search_words);
    return plan;
}

Result<std::optional<AskAnswer>> retrieve(state::AppState& state, const AskEnv& env,
                                          AskPlan& plan) {
    const size_t limit = plan.budgets.memories;
    plan.reads_ahead = read_sources_ahead(state, source_inputs(plan));
    // The second search's words begin with the first one's: what the first leaves serves it.
    store::MatchMemo memo;
    plan.cards = KV_TRY(state::search_store(state, [&](store::Store& store) {
        return store.search_memories(plan.search_words, plan.query_vector, true,
                                     plan.budgets.memories, plan.window, &memo);
    }));
    if (!plan.history.empty()) {
        auto slot = base::lock(last_cards_slot());
        if (*slot && (*slot)->question == plan.history.back().question) {
            std::vector<store::MemoryCard> carried = (*slot)->cards;
            slot.release();
            add_new_hits(carried, std::move(plan.cards), limit);
            if (carried.size() > limit) carried.resize(limit);
            plan.cards = std::move(carried);
        }
    }
    if (auto names = expansion_names(plan.question, plan.cards)) {
        const std::string second = fmt::format("{} {}", plan.search_words, *names);
        const QueryVector vector = env.embed(second);
        auto hits = state::search_store(state, [&](store::Store& store) {
            return store.search_memories(second, vector, true, plan.budgets.memories, plan.window,
                                         &memo);
        });
        if (hits) add_new_hits(plan.cards, std::move(*hits), limit);
    }
    if (plan.kind == AnswerKind::Story && plan.cards.size() >= 2)
        std::ranges::stable_sort(plan.cards, {}, &store::MemoryCard::started_at);
    if (question_constraints(plan.question, env.now(), {}).amount && plan.cards.size() >= 2)
        std::ranges::stable_partition(
            plan.cards, [](const store::MemoryCard& c) { return !c.numbers.empty(); });

    {
        auto files = env.search_files(plan.search_words, plan.query_vector, kFileHits);
        plan.files = files ? std::move(*files) : std::vector<store::FileHit>();
    }
    if (auto seat = sync::membership::current()) {
        plan.org_name = seat->orgName;
        auto items =
            env.search_org_memory(plan.search_words, plan.query_vector, plan.budgets.org_items);
        plan.org_items = items ? std::move(*items) : std::vector<store::OrgMemory>();
    }
    // Both read words of the caller's question: on a search connection, off the Store lock.
    auto probe = state::search_store(
        state, [&](store::Store& store) { return store.any_fact_matches(plan.search_words); });
    plan.facts_found = probe && *probe;

    if (plan.cards.empty() && plan.files.empty() && plan.org_items.empty() && !plan.facts_found) {
        auto named = state::search_store(
            state, [&](store::Store& store) { return store.entities_in_text(plan.question, 1); });
        if (!named || named->empty()) {
            AskAnswer nothing;
            nothing.answer = kNothingFound;
            return nothing;
        }
    }
    return std::optional<AskAnswer>();
}

AskPrompt build_prompt(const AskPlan& plan, const AskSourceText& sources) {
    const std::optional<std::string> name = prompt_user_name();
    const std::string person = name ? fmt::format(
                                          " The person you are talking to is {}; when the memories "
                                          "mention them, that is \"you\".",
                                          *name)
                                    : std::string();
    const std::string lower_question = base::to_lower(plan.question);
    std::vector<std::string> people;
    for (const store::Entity& entity : sources.question_entities)
        if (is_named_person(entity.kind, entity.name, lower_question))
            people.push_back(entity.name);

    AskPrompt prompt;
    prompt.constraints = question_constraints(plan.question, sources.now, std::move(people));
    prompt.constraints.stated = sources.stated_lines;
    const std::string constraints = constraints_text(prompt.constraints);
    if (!constraints.empty())
        KV_INFO(kLog, "ask: constraints: {}", clause_kinds(prompt.constraints));

    const std::string label = when_label(sources.now, sources.now);
    const std::string window =
        plan.window
            ? fmt::format(" Only memories between {} and {} were considered.",
                          base::local_day(plan.window->from), base::local_day(plan.window->to - 1))
            : std::string();
    prompt.user = fmt::format(
        "Now: {} ({}).{}\n\nMEMORIES:\n{}{}QUESTION: {}\n{}\nANSWER STYLE: {}{}",
        base::local_datetime(sources.now), label.substr(0, label.find(' ')), person, sources.text,
        history_block(plan.history), plan.question,
        constraints.empty() ? std::string() : constraints + "\n", plan.style_hint, window);
    prompt.system =
        fmt::format("{}{}", plan.draft ? kWriterText : kAnswerText, about_user_prompt());
    prompt.max_tokens = token_budget(plan.draft, plan.kind);
    return prompt;
}

Result<ModelReply> call_model(const AskEnv& env, const AskPlan& plan, const AskPrompt& prompt,
                              const TokenSink& sink) {
    auto first =
        runtime::stream_chat(plan.target, prompt.system, prompt.user, prompt.max_tokens, sink);
    if (first) return ModelReply{std::move(*first), plan.target};
    const Error& error = first.error();
    // Only a bundled server that the runtime stopped for its failure is started again.
    if (!plan.target.is_bundled() || base::lock(runtime::chat_slot())->has_value())
        return fail(runtime::backend_failure_message(error, plan.target));
    KV_WARN(kLog, "engine: the question failed and the model was restarted ({}); asking once more",
            error);
    const std::optional<uint16_t> port = KV_TRY(env.restart(plan.model));
    if (!port) return fail(runtime::backend_failure_message(error, plan.target));
    const runtime::ModelTarget restarted{runtime::BundledTarget{*port}};
    auto second =
        runtime::stream_chat(restarted, prompt.system, prompt.user, prompt.max_tokens, sink);
    if (!second) return fail(runtime::backend_failure_message(second.error(), restarted));
    return ModelReply{std::move(*second), restarted};
}

AskAnswer check_answer(const AskPlan& plan, const AskSourceText& sources, const AskPrompt& prompt,
                       const ModelReply& reply) {
    AskAnswer result;
    std::string answer = reply.text;
    const QuestionConstraints& c = prompt.constraints;
    const bool constrained = c.window || !c.people.empty() || c.amount || !c.stated.empty();
    if (!plan.draft && !is_refusal(answer) && constrained) {
        ScopeVerdict verdict =
            scope_check(reply.target, plan.question, c, answer, sources.text, sources.pinned);
        answer = std::move(verdict.answer);
        result.scope_fixed = verdict.rewrote;
    }
    if (plan.kind == AnswerKind::List) answer = drop_excluded_lines(answer);
    const uint64_t count = sources.sources.size();
    const std::set<uint64_t> cited = cited_set(answer, count);
    result.answer = strip_markdown(drop_bad_citations(answer, count));
    result.sources = sources.sources;
    if (!cited.empty()) retain_listed_ids(result.sources, cited);
    set_last_cards(LastCards{plan.question, plan.cards});
    result.unverified = unsupported_figures(result.answer, sources.text);
    result.checked = true;
    // The figures themselves are the user's: only their number is logged.
    if (!result.unverified.empty())
        KV_INFO(kLog, "ask: {} figures not in sources", result.unverified.size());
    KV_INFO(kLog, "ask: {} chars, {} sources", result.answer.size(), result.sources.size());
    return result;
}

Result<AskAnswer> answer_question(state::AppState& state, const AskEnv& env,
                                  std::string_view question, std::vector<AskTurn> history,
                                  bool draft, const TokenSink& sink) {
    auto planned = KV_TRY(plan_question(state, env, question, std::move(history), draft, sink));
    if (auto* early = std::get_if<AskAnswer>(&planned)) return std::move(*early);
    AskPlan& plan = std::get<AskPlan>(planned);
    if (auto early = KV_TRY(retrieve(state, env, plan))) return std::move(*early);
    const AskSourceText sources = assemble_sources(state, env, source_inputs(plan));
    const AskPrompt prompt = build_prompt(plan, sources);
    const ModelReply reply = KV_TRY(call_model(env, plan, prompt, sink));
    return check_answer(plan, sources, prompt, reply);
}

void set_last_cards(LastCards value) {
    *base::lock(last_cards_slot()) = std::move(value);
}

std::optional<LastCards> last_cards() {
    return *base::lock(last_cards_slot());
}

void forget_last_cards() {
    base::lock(last_cards_slot())->reset();
}

}  // namespace kv::engine
