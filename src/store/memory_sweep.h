// The sweeps of older databases for secrets, run by start-up in batches on its own thread.
//
// The memories (Store::sweep_sensitive_batch): the judgement of the save's secret scan applied
// to every stored memory, once per set of rules: the settings row sensitive_sweep_v3 marks it
// done. A database swept under older rules holds only sensitive_sweep_v1 or _v2 and is swept
// once more, so that the rules added since (secrets in an address's path, addresses nested in
// addresses) reach what it kept.
//
// The activities (Store::sweep_activity_texts_batch): their window titles and addresses stored
// before capture cleaned them are cleaned once by capture's own cleaning, which the caller hands
// in (the store does not know capture's rules), so that a later change to that cleaning is what
// the sweep applies too. The settings row activity_sweep_v2 marks it done.
//
// Neither sweep may be held up by a row. Each batch is one short transaction over the next rows
// by id (a few hundred, or as many as fit in its time budget); a title, an address or a text
// longer than kSweepFieldCapBytes is cut before it is judged (the rest was never scanned, so the
// cut counts as a removal); and the last id done is committed with each batch (row <marker>_after),
// so that a stop or a kill resumes after the last batch. A batch also commits the last id it
// read (row <marker>_trying) before it cleans: a start that finds it there knows the last run
// died inside that batch, cleans those rows one at a time, and a row that dies again on its own
// is dropped to a text that needs no cleaning rather than tried a third time.
//
// A batch that removed or cut a secret owes the merges and a compaction (store/owed_cleanup.h):
// the old texts stay in the pages rebuilt until then. A change that removed nothing secret (a
// title's "(3) " counter stripped, a memory made private) owes nothing.
//
// Called under the Store lock, one batch per hold; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::store {

inline constexpr std::string_view kSweepMarkerKey = "sensitive_sweep_v3";
inline constexpr std::string_view kActivitySweepMarkerKey = "activity_sweep_v2";

// Longer titles, addresses and memory texts are cut here before they are judged: a browser
// keeps an address to some 2,000 bytes in practice, and a title or a memory's text this long is
// junk or an attack on the scanner (an address nested in itself thousands of times).
inline constexpr std::size_t kSweepFieldCapBytes = 2048;

// How much one batch may do while it holds the Store lock.
struct SweepLimits {
    int rows = 200;
    std::chrono::milliseconds budget{50};
};

// An activity's window title and address, as stored and as cleaned.
struct ActivityTexts {
    std::string title;
    std::optional<std::string> url;
    bool operator==(const ActivityTexts&) const = default;
};
// The cleaned texts, and whether the cleaning took a secret out (rather than only tidying the
// title, say of its "(3) " counter): only a secret taken out owes a compaction.
struct ActivityCleaning {
    ActivityTexts texts;
    bool secret_removed = false;
};
using ActivityTextCleaner = std::function<ActivityCleaning(const ActivityTexts&)>;

struct SweepCounts {
    int64_t removed = 0;       // replaced as a whole by the placeholder
    int64_t redacted = 0;      // secrets cut out in place
    int64_t made_private = 0;  // visibility set to 'private' for a private topic
    bool operator==(const SweepCounts&) const = default;
};

// What one batch did. `cut` counts the rows with a field cut to kSweepFieldCapBytes, `dropped`
// the rows that died twice and were dropped to a text without cleaning; `first_cut` names the
// first such row of the batch (its id, never its text) for the log.
struct SweepBatch {
    int64_t read = 0;
    int64_t rewritten = 0;  // activities: rows whose title or address changed
    SweepCounts counts;     // memories
    int64_t cut = 0;
    int64_t dropped = 0;
    std::optional<int64_t> first_cut;
    bool owes_clearing = false;  // a secret removed or a field cut: merges and a compaction owed
    bool finished = false;  // the marker is written; further batches do nothing  // the marker is
                            // written; further batches do nothing
};

// `text` cut to at most `cap` bytes, at a character's start, and back to the end of its last
// word, so that no half of a key stays behind that the scanner no longer knows as one.
[[nodiscard]] std::string cut_for_sweep(std::string_view text, std::size_t cap);

}  // namespace kv::store
