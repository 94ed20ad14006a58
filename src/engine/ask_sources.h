// Source assembly: what retrieval found, laid out as the numbered sources of an answer. Each
// source gets the next number; the answer cites them as [n]. In this order: the memories (the
// first ones at length, with an excerpt of their text), the organisation's records, the FACTS
// block (which adds as sources the memories of facts that no source holds yet), the facts that
// answer the question outright, a stated total for the span asked about, the entities the
// question names, open tasks, and documents.
//
// Runs on the pipeline's thread and only reads: each store call takes the Store lock for that
// call (the two fact searches share one hold), except the reads made ahead (below). A store call
// that fails counts as an empty result for its step; nothing here fails the question.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ask_env.h"
#include "engine/ask_records.h"
#include "engine/question_analysis.h"
#include "state/fwd.h"
#include "store/knowledge_records.h"
#include "store/memory_card.h"

namespace kv::engine {

// The organisation's name in its records' lines when this computer belongs to none.
inline constexpr std::string_view kNoOrganisationName = "the organisation";

// What one question may gather, by its kind and the size of the machine.
struct AskBudgets {
    bool broad = false;  // list, story, summary or owed
    bool large = false;  // 16 GiB or more
    uint32_t memories = 4;
    size_t detailed = 4;  // the first memories shown at length
    uint32_t org_items = 4;
    uint32_t facts_asked = 8;  // from each of the two fact searches
    size_t facts_kept = 12;
    size_t excerpt_bytes = 380;  // of a detailed memory's text
    bool operator==(const AskBudgets&) const = default;
};

class SourceReadsAhead;

struct SourceInputs {
    std::string_view question;  // as asked
    AnswerKind kind = AnswerKind::Specific;
    std::string_view search_words;
    AskBudgets budgets;
    std::span<const store::MemoryCard> cards;  // in their final order
    std::span<const store::OrgMemory> org_items;
    std::string_view org_name = kNoOrganisationName;
    std::span<const store::FileHit> files;
    // The reads that do not depend on the memories found, when read_sources_ahead started them.
    std::shared_ptr<SourceReadsAhead> ahead;
};

// The reads of the sources that the memories found do not change: the question's facts, the
// entities it names with the context of each one mentioned twice or more, and its open tasks.
// `read_sources_ahead` starts them on a thread of their own, on a read connection that is free
// at that moment (state::try_read_store), so that they run while retrieval searches the
// memories; assemble_sources takes them and makes them here, under the Store lock, when none
// was free or the reads did not finish. Only the question, its kind, search words and budgets
// of `in` are read, and copied. The thread is waited for when the last holder lets go.
struct SourceReads {
    std::vector<store::Fact> facts;
    std::optional<std::vector<store::Entity>> entities;  // none: the lookup failed
    std::vector<std::string> contexts;  // of each entity mentioned twice or more, in order
    std::vector<store::Task> tasks;
};
class SourceReadsAhead {
  public:
    explicit SourceReadsAhead(std::future<std::optional<SourceReads>> reads)
        : reads_(std::move(reads)) {}
    // The reads, once; none when they could not run on a read connection.
    [[nodiscard]] std::optional<SourceReads> take();

  private:
    std::future<std::optional<SourceReads>> reads_;
};
[[nodiscard]] std::shared_ptr<SourceReadsAhead> read_sources_ahead(state::AppState& state,
                                                                   const SourceInputs& in);

struct AskSourceText {
    int64_t now = 0;                 // taken when assembly began; every label and "Now:" use it
    std::vector<AskSource> sources;  // numbered 1, 2, ... in order
    std::string text;                // what the prompt shows under "MEMORIES:"
    std::string pinned;              // the blocks of what the sources state outright
    std::vector<std::string> stated_lines;         // their lines
    std::vector<store::Entity> question_entities;  // named in the question, at most two
};

[[nodiscard]] AskSourceText assemble_sources(state::AppState& state, const AskEnv& env,
                                             const SourceInputs& in);

// " · someone else's", " · yours", or " · " with "someone else's, ", "yours, " or nothing and
// the stance: how a fact's line says whose it is.
[[nodiscard]] std::string owner_label(std::string_view owner, std::string_view stance);

// True when at least two of the distinct keywords of "{subject} {attribute}" are keywords of
// the question and they are at least two thirds of them. A word said twice counts once: a
// repeat neither makes a fact answer nor keeps it from answering.
[[nodiscard]] bool answers_directly(std::string_view subject, std::string_view attribute,
                                    std::string_view lower_question);

}  // namespace kv::engine
