#include "engine/ask_sources.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <ranges>
#include <system_error>
#include <unordered_set>

#include "base/local_days.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "engine/compare_words.h"
#include "engine/prompt_pieces.h"
#include "engine/search_words.h"
#include "state/app_state.h"
#include "store/facts.h"
#include "store/neighbour_rows.h"
#include "store/words.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr size_t kFactsPerMemory = 4;
constexpr size_t kShortSummaryChars = 220;
constexpr size_t kOrgDetailChars = 900;
constexpr size_t kOrgShortDetailChars = 300;
constexpr uint32_t kQuestionEntities = 2;
constexpr uint32_t kEntityRecentMemories = 5;
constexpr uint32_t kSearchedTasks = 4;
constexpr uint32_t kEntityTasks = 6;
constexpr uint32_t kOwedTasks = 10;
constexpr size_t kMostTasks = 10;
constexpr size_t kDocumentExcerptChars = 600;
constexpr int64_t kYearSpanMs = 15'552'000'000;
constexpr int64_t kMonthSpanMs = 2'160'000'000;
constexpr int64_t kWeekSpanMs = 518'400'000;

constexpr std::string_view kFactsHeader =
    "FACTS (exact values from the memories; when two disagree, prefer the newest and mention the "
    "older one with its "
    "date; \"yours\" means the user's own, \"someone else's\" means seen but not theirs; "
    "\"proposed\" is not "
    "\"agreed\"):\n";
constexpr std::string_view kDirectHeader =
    "FACTS THAT ANSWER THE QUESTION DIRECTLY (lead with these, exactly as written):\n- ";
constexpr std::string_view kTotalHeader =
    "THE ANSWER TO THE AMOUNT ASKED IS THIS STATED TOTAL (say it first, in one sentence, with its "
    "date and "
    "citation; single invoices and orders below are parts of it and come after, if at all):\n- ";

std::string joined(std::span<const std::string> items, std::string_view separator = ", ") {
    return fmt::format("{}", fmt::join(items, separator));
}

std::string one_line(std::string_view text) {
    std::string out(text);
    std::ranges::replace(out, '\n', ' ');
    return out;
}

// The reads of SourceReads; `with(f)` runs f(store::Store&) on the Store it reads.
template <class With>
SourceReads read_sources(With&& with, std::string_view question_asked, AnswerKind kind,
                         std::string_view search_words, const AskBudgets& budgets) {
    SourceReads reads;
    {
        std::unordered_set<int64_t> seen;
        auto gather = [&](const Result<std::vector<store::FactHit>>& hits) {
            if (!hits) return;
            for (const store::FactHit& hit : *hits)
                if (seen.insert(hit.fact.id).second) reads.facts.push_back(hit.fact);
        };
        const std::string question = strip_spending_terms(question_asked);
        // Both texts often come down to the same words; the second search would then only
        // find the first one's facts again.
        const bool same_words =
            store::fact_fts_terms(question) == store::fact_fts_terms(search_words);
        with([&](store::Store& store) {
            gather(store.search_facts(question, budgets.facts_asked));
            if (!same_words) gather(store.search_facts(search_words, budgets.facts_asked));
        });
        if (reads.facts.size() > budgets.facts_kept) reads.facts.resize(budgets.facts_kept);
    }

    auto named = with([&](store::Store& store) {
        return store.entities_in_text(question_asked, kQuestionEntities);
    });
    if (named) {
        reads.entities = std::move(*named);
        for (const store::Entity& entity : *reads.entities) {
            if (entity.mentions < 2) continue;
            auto context = with([&](store::Store& store) {
                return store.entity_context(entity.id, kEntityRecentMemories);
            });
            reads.contexts.push_back(context ? std::move(*context) : std::string());
        }
    }

    std::unordered_set<int64_t> seen;
    auto gather = [&](Result<std::vector<store::Task>> found) {
        if (!found) return;
        for (store::Task& task : *found)
            if (seen.insert(task.id).second) reads.tasks.push_back(std::move(task));
    };
    gather(with(
        [&](store::Store& store) { return store.search_tasks(search_words, kSearchedTasks); }));
    if (kind == AnswerKind::Owed || kind == AnswerKind::Person) {
        const std::vector<store::Entity> none;
        const std::vector<store::Entity>& entities = reads.entities ? *reads.entities : none;
        for (const store::Entity& entity : entities)
            gather(with([&](store::Store& store) {
                return store.open_tasks_of_entity(entity.id, kEntityTasks);
            }));
        if (kind == AnswerKind::Owed && entities.empty())
            gather(with(
                [&](store::Store& store) { return store.tasks_by_status("open", kOwedTasks); }));
    }
    if (reads.tasks.size() > kMostTasks) reads.tasks.resize(kMostTasks);
    return reads;
}

// Builds the numbered sources and their text in one pass.
class Assembly {
  public:
    Assembly(state::AppState& state, const AskEnv& env, const SourceInputs& in)
        : state_(state), env_(env), in_(in), lower_question_(base::to_lower(in.question)) {
        out_.now = env.now();
    }

    AskSourceText run() {
        memories();
        organisation();
        std::optional<SourceReads> reads;
        if (in_.ahead) reads = in_.ahead->take();
        if (!reads) {
            // On a search connection, as the reads ahead would have run: their lookups take
            // the question's words, and must not hold the Store lock while they run.
            auto searched =
                state::search_store(state_, [this](store::Store& store) -> Result<SourceReads> {
                    auto with_store = [&store](auto&& call) { return call(store); };
                    return read_sources(with_store, in_.question, in_.kind, in_.search_words,
                                        in_.budgets);
                });
            if (searched) {
                reads = std::move(*searched);
            } else {  // the read transaction would not begin: each read under the Store lock
                auto with_store = [this](auto&& call) { return call(*base::lock(state_.store)); };
                reads =
                    read_sources(with_store, in_.question, in_.kind, in_.search_words, in_.budgets);
            }
        }
        if (!reads->facts.empty()) {
            facts_block(reads->facts);
            direct_block(reads->facts);
            total_block(reads->facts);
        }
        entities(*reads);
        tasks(std::move(reads->tasks));
        documents();
        return std::move(out_);
    }

  private:
    uint64_t next() const { return out_.sources.size() + 1; }
    AskSource& add(uint64_t n) {
        AskSource& source = out_.sources.emplace_back();
        source.n = n;
        return source;
    }
    std::string when(int64_t at) const { return when_label(at, out_.now); }

    void memories() {
        for (size_t i = 0; i < in_.cards.size(); ++i) {
            const store::MemoryCard& card = in_.cards[i];
            const uint64_t n = next();
            std::string facts_line;
            if (auto facts = base::lock(state_.store)->memory_facts(card.ids)) {
                std::vector<std::string> parts;
                for (const store::Fact& f : *facts | std::views::take(kFactsPerMemory))
                    parts.push_back(fmt::format("{} {}: {}", f.subject, f.attribute, f.value));
                facts_line = joined(parts, "; ");
            }
            if (i < in_.budgets.detailed) {
                auto excerpt = base::lock(state_.store)
                                   ->snapshot_texts(card.activity_id, in_.budgets.excerpt_bytes);
                out_.text += fmt::format(
                    "[{}] {} · {} · {}\nTitle: {}\nSummary: {}\nPeople: {} · Organizations: {} · "
                    "Projects: {} · Dates: "
                    "{} · Numbers: {}{}\nExcerpt: {}\n\n",
                    n, when(card.started_at), card.app_name, card.url.value_or(""), card.title,
                    card.summary, joined(card.people), joined(card.organizations),
                    joined(card.projects), joined(card.dates), joined(card.numbers),
                    facts_line.empty() ? "" : "\nFacts: " + facts_line,
                    excerpt ? one_line(*excerpt) : std::string());
            } else {
                const std::string figures =
                    card.dates.empty() && card.numbers.empty()
                        ? std::string()
                        : fmt::format(" ({} {})", joined(card.dates), joined(card.numbers));
                out_.text += fmt::format("[{}] {} · {} · {} — {}{}{}\n", n, when(card.started_at),
                                         card.app_name, card.title,
                                         base::first_chars(card.summary, kShortSummaryChars),
                                         figures, facts_line.empty() ? "" : " · " + facts_line);
            }
            add(n).card = card;
        }
        if (in_.cards.size() > in_.budgets.detailed) out_.text += "\n";
    }

    void organisation() {
        for (const store::OrgMemory& item : in_.org_items) {
            const uint64_t n = next();
            const int64_t at = item.occurred_at.value_or(item.created_at);
            std::string detail;
            if (!item.content.empty())
                detail = "Detail: " +
                         one_line(base::first_chars(item.content, n - 1 < in_.budgets.detailed
                                                                      ? kOrgDetailChars
                                                                      : kOrgShortDetailChars));
            out_.text +=
                fmt::format("[{}] From {}, by {}, {}: {}\n{}{}\n\n", n, in_.org_name,
                            item.author_name.empty() ? "a colleague" : item.author_name,
                            at <= 0 ? "undated" : when(at), item.title,
                            item.summary.empty() ? "" : "Summary: " + item.summary + "\n", detail);
            add(n).org = item;
        }
    }

    // The number of the first memory source that stands for the memory, 0 for none.
    uint64_t source_of(int64_t memory_id) const {
        for (const AskSource& source : out_.sources)
            if (source.card &&
                std::ranges::find(source.card->ids, memory_id) != source.card->ids.end())
                return source.n;
        return 0;
    }

    void facts_block(const std::vector<store::Fact>& facts) {
        std::string block(kFactsHeader);
        for (const store::Fact& fact : facts) {
            uint64_t n = source_of(fact.memory_id);
            if (n == 0) {
                auto card = base::lock(state_.store)->memory_card(fact.memory_id);
                if (card && *card) {
                    n = next();
                    add(n).card = std::move(**card);
                }
            }
            block += fmt::format("- {} — {}: {} (as of {}{}, [{}]{})\n", fact.subject,
                                 fact.attribute, fact.value, base::local_day(fact.as_of),
                                 owner_label(fact.owner, fact.stance), n,
                                 fact.origin == "user" ? ", confirmed by you" : "");
            for (const store::FactRef& other : fact.conflicts)
                block += fmt::format("  · disagrees with: {} (as of {}, from \"{}\")\n",
                                     other.value, base::local_day(other.as_of), other.title);
        }
        out_.text += block + "\n";
    }

    std::string stated_line(const store::Fact& fact) const {
        return fmt::format("{} — {}: {} (as of {}) [{}]", fact.subject, fact.attribute, fact.value,
                           base::local_day(fact.as_of), source_of(fact.memory_id));
    }

    void pin(std::string_view header, const std::vector<std::string>& lines) {
        const std::string block = fmt::format("{}{}\n\n", header, joined(lines, "\n- "));
        out_.pinned += block;
        out_.text += block;
        out_.stated_lines.insert(out_.stated_lines.end(), lines.begin(), lines.end());
    }

    void direct_block(const std::vector<store::Fact>& facts) {
        std::vector<std::string> lines;
        for (const store::Fact& fact : facts)
            if (answers_directly(fact.subject, fact.attribute, lower_question_))
                lines.push_back(stated_line(fact));
        if (lines.empty()) return;
        // The lines hold the user's facts: only their number goes to the log.
        KV_INFO(kLog, "ask: {} direct facts", lines.size());
        pin(kDirectHeader, lines);
    }

    void total_block(const std::vector<store::Fact>& facts) {
        const QuestionConstraints asked = question_constraints(in_.question, out_.now, {});
        if (!asked.amount || !asked.window) return;
        const int64_t span = asked.window->to - asked.window->from;
        std::vector<std::string_view> words;
        if (span >= kYearSpanMs)
            words = {"annual", "yearly", "year"};
        else if (span >= kMonthSpanMs)
            words = {"monthly", "month"};
        else if (span >= kWeekSpanMs)
            words = {"weekly", "week"};
        else
            return;
        std::vector<std::string> lines;
        for (const store::Fact& fact : facts) {
            const std::string named =
                base::to_lower(fmt::format("{} {}", fact.subject, fact.attribute));
            const bool period =
                std::ranges::any_of(words, [&](std::string_view w) { return named.contains(w); });
            const bool figure =
                std::ranges::any_of(fact.value, [](char c) { return c >= '0' && c <= '9'; });
            if (period && figure) lines.push_back(stated_line(fact));
        }
        if (lines.empty()) return;
        KV_INFO(kLog, "ask: {} stated totals", lines.size());
        pin(kTotalHeader, lines);
    }

    void entities(SourceReads& reads) {
        if (!reads.entities) return;
        out_.question_entities = std::move(*reads.entities);
        size_t context = 0;
        for (const store::Entity& entity : out_.question_entities) {
            if (entity.mentions < 2) continue;
            const uint64_t n = next();
            out_.text += fmt::format("[{}] {}\n", n, reads.contexts[context++]);
            add(n).entity = entity;
        }
    }

    void tasks(std::vector<store::Task> tasks) {
        for (store::Task& task : tasks) {
            const uint64_t n = next();
            out_.text += fmt::format("[{}] Open task: {} (from \"{}\", {})\n\n", n, task.text,
                                     task.title, when(task.started_at));
            add(n).task = std::move(task);
        }
    }

    void documents() {
        if (in_.kind == AnswerKind::Owed && !lower_question_.contains("file") &&
            !lower_question_.contains("document"))
            return;
        for (const store::FileHit& hit : in_.files) {
            const uint64_t n = next();
            const Result<std::string> excerpt =
                env_.chunk_text(hit.chunk_id, kDocumentExcerptChars);
            out_.text += fmt::format(
                "[{}] Document on this computer: {} · {} · modified {}\nExcerpt: {}\n\n", n,
                hit.name, hit.path, when(hit.mtime), excerpt ? one_line(*excerpt) : std::string());
            add(n).file = hit;
        }
    }

    state::AppState& state_;
    const AskEnv& env_;
    const SourceInputs& in_;
    const std::string lower_question_;
    AskSourceText out_;
};

}  // namespace

std::string owner_label(std::string_view owner, std::string_view stance) {
    if (stance == "stated" && owner == "theirs") return " · someone else's";
    if (stance == "stated" && owner == "mine") return " · yours";
    const std::string_view prefix = owner == "theirs" ? "someone else's, "
                                    : owner == "mine" ? "yours, "
                                                      : "";
    return fmt::format(" · {}{}", prefix, stance);
}

bool answers_directly(std::string_view subject, std::string_view attribute,
                      std::string_view lower_question) {
    const auto asked = query_keyword_set(lower_question);
    const auto words = query_keyword_set(base::to_lower(fmt::format("{} {}", subject, attribute)));
    const size_t found = static_cast<size_t>(
        std::ranges::count_if(words, [&](const std::string& w) { return asked.contains(w); }));
    return found >= 2 && 3 * found >= 2 * words.size();
}

AskSourceText assemble_sources(state::AppState& state, const AskEnv& env, const SourceInputs& in) {
    return Assembly(state, env, in).run();
}

std::optional<SourceReads> SourceReadsAhead::take() {
    if (!reads_.valid()) return std::nullopt;
    try {
        return reads_.get();
    } catch (const std::exception&) {
        return std::nullopt;  // made again on the pipeline's thread
    }
}

std::shared_ptr<SourceReadsAhead> read_sources_ahead(state::AppState& state,
                                                     const SourceInputs& in) {
    auto read = [&state, question = std::string(in.question), kind = in.kind,
                 search_words = std::string(in.search_words),
                 budgets = in.budgets]() -> std::optional<SourceReads> {
        auto done = state::try_read_store(state, [&](store::Store& store) -> Result<SourceReads> {
            auto with_store = [&store](auto&& call) { return call(store); };
            return read_sources(with_store, question, kind, search_words, budgets);
        });
        // Without a free read connection, or when its read transaction would not begin.
        if (!done || !*done) return std::nullopt;
        return std::move(**done);
    };
    try {
        return std::make_shared<SourceReadsAhead>(std::async(std::launch::async, std::move(read)));
    } catch (const std::system_error&) {
        return nullptr;  // a thread the system will not start: the assembly reads for itself
    }
}

}  // namespace kv::engine
