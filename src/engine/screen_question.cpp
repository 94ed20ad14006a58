#include "engine/screen_question.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/local_days.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "capture/activity_tracking.h"
#include "engine/answer_helpers.h"
#include "engine/ask_checks.h"
#include "engine/idle_unload.h"
#include "engine/prompt_pieces.h"
#include "engine/query_embedding.h"
#include "engine/user_note.h"
#include "privacy/storage_cleaning.h"
#include "state/app_state.h"
#include "store/facts.h"
#include "store/memory_card.h"
#include "store/neighbour_rows.h"
#include "store/store.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr uint32_t kMemories = 4;
constexpr uint32_t kFacts = 6;
constexpr size_t kHistoryTurns = 3;
constexpr size_t kEarlierAnswerChars = 600;
constexpr uint32_t kAnswerTokens = 600;

constexpr std::string_view kInstruction =
    "You are Kovalune, the memory of the person you are talking to. Source [S] is the text on "
    "their screen right "
    "now (the window that was in front when they asked); other numbered sources are their own "
    "memories and "
    "documents. Questions like \"this\", \"here\", \"summarise\" or \"reply\" refer to [S]. Answer "
    "like a sharp "
    "colleague: the answer first, then only the detail that matters; use memories to add what the "
    "screen does not "
    "say (who these people are, what was agreed before, exact figures). Cite [S] and the memories "
    "you use inline. "
    "If asked for a reply or draft, write it ready to paste, with [square brackets] around "
    "anything to fill in. "
    "Plain prose, no markdown, no preamble.";

std::string joined(const std::vector<std::string>& items) {
    return fmt::format("{}", fmt::join(items, ", "));
}

std::string history_block(const std::vector<AskTurn>& history) {
    if (history.empty()) return {};
    std::string block = "EARLIER IN THIS CONVERSATION:\n";
    const size_t first = history.size() > kHistoryTurns ? history.size() - kHistoryTurns : 0;
    for (size_t i = first; i < history.size(); ++i)
        block += fmt::format("They asked: {}\nYou answered: {}\n\n", history[i].question,
                             base::first_chars(history[i].answer, kEarlierAnswerChars));
    return block;
}

}  // namespace

std::string screen_excerpt(std::string_view text, size_t chars) {
    std::string excerpt(base::first_chars(text, chars));
    std::ranges::replace(excerpt, '\n', ' ');
    return excerpt;
}

std::string_view screen_instruction() {
    return kInstruction;
}

Result<ScreenAnswer> ask_about_screen(state::AppState& state, const AskEnv& env,
                                      std::string_view question,
                                      const std::vector<AskTurn>& history,
                                      const runtime::TokenFn& sink) {
    std::optional<state::ScreenContext> screen = *base::lock(state.screen_context);
    const bool blank = !screen || std::ranges::all_of(screen->text, [](unsigned char c) {
        return std::isspace(c);
    });
    if (blank) return fail(std::string(kNothingOnScreen));

    std::string model;
    bool redact_contacts = true;
    {
        auto settings = base::lock(state.settings);
        model = settings->model;
        redact_contacts = settings->redactContacts;
    }
    runtime::ModelTarget target = KV_TRY(env.target(model));
    const int64_t now = env.now();

    // Cleaned whole, then cut: a card number across the cut is still found.
    const std::string cleaned = privacy::clean_for_storage(screen->text, redact_contacts);
    const std::string excerpt =
        screen_excerpt(cleaned, is_large_machine() ? kLargeScreenChars : kScreenChars);
    // The title and the address as an activity row stores them, through capture's own key:
    // a sign-in link's token goes neither to the model nor into the search text.
    capture::Observation seen;
    seen.app_name = screen->app_name;
    seen.window_title = screen->window_title;
    seen.url = screen->url;
    capture::ActivityKey key = capture::copy_activity_key(seen);
    const std::string title = std::move(key.title);
    const std::optional<std::string> address = std::move(key.url);
    std::string sources_text =
        fmt::format("[S] ON SCREEN NOW \u00b7 {} \u00b7 {}{}\n{}\n\n", screen->app_name, title,
                    address ? fmt::format(" \u00b7 {}", *address) : std::string(), excerpt);

    std::string search = fmt::format("{} {}", question, title);
    if (auto resolved = state::search_store(
            state, [&](store::Store& store) { return store.resolve_person_name(search); }))
        search = std::move(*resolved);
    const QueryVector vector = env.embed(search);

    std::vector<AskSource> sources;
    auto cards = state::search_store(state, [&](store::Store& store) {
        return store.search_memories(search, vector, true, kMemories, std::nullopt);
    });
    if (cards) {
        for (store::MemoryCard& card : *cards) {
            const uint64_t n = sources.size() + 1;
            sources_text += fmt::format(
                "[{}] {} \u00b7 {} \u00b7 {}\nSummary: {}\nPeople: {} \u00b7 Organizations: {} "
                "\u00b7 Numbers: {}\n\n",
                n, when_label(card.started_at, now), card.app_name, card.title, card.summary,
                joined(card.people), joined(card.organizations), joined(card.numbers));
            AskSource source;
            source.n = n;
            source.card = std::move(card);
            sources.push_back(std::move(source));
        }
    }
    auto facts = base::lock(state.store)->search_facts(search, kFacts);
    if (facts && !facts->empty()) {
        sources_text += "FACTS FROM MEMORY:\n";
        for (const store::FactHit& hit : *facts)
            sources_text += fmt::format("- {} \u2014 {}: {} (as of {}, from \"{}\")\n",
                                        hit.fact.subject, hit.fact.attribute, hit.fact.value,
                                        base::local_day(hit.fact.as_of), hit.title);
        sources_text += "\n";
    }

    const std::optional<std::string> name = prompt_user_name();
    const std::string person =
        name ? fmt::format(" The person you are talking to is {}.", *name) : std::string();
    const std::string user =
        fmt::format("Now: {}.{}\n\n{}{}QUESTION: {}", base::local_datetime(now), person,
                    sources_text, history_block(history), question);
    touch_model_use();
    const std::string system = std::string(kInstruction) + about_user_prompt();
    const std::string streamed =
        KV_TRY(runtime::stream_chat(target, system, user, kAnswerTokens, sink));

    const std::vector<uint64_t> cited = cited_numbers(streamed);
    const std::string answer = strip_markdown(drop_bad_citations(streamed, sources.size()));
    std::vector<uint64_t> valid;
    for (uint64_t n : cited)
        if (n >= 1 && n <= sources.size()) valid.push_back(n);
    if (!valid.empty())
        std::erase_if(sources, [&](const AskSource& source) {
            return std::ranges::find(valid, source.n) == valid.end();
        });
    KV_INFO(kLog, "ask-screen: {} chars over {} on-screen chars, {} sources",
            base::char_count(answer), base::char_count(excerpt), sources.size());
    return ScreenAnswer{answer, std::move(sources)};
}

}  // namespace kv::engine
