// Forgetting a term everywhere (Store::forget_term): the records about the term are deleted
// (entities with their aliases and links, aliases, facts, tasks, recaps, the day's signals),
// and the records that merely mention it keep their place with each mention replaced by
// "[forgotten]" (memories, snapshots and so meeting transcripts, activities' program names,
// paths, window titles and addresses, document chunks, board notes and link labels,
// conversations and their messages, meetings with their attendees and voices); the embedding
// vectors of rewritten memories and chunks are deleted, to be computed again from the clean
// text. A queued send to the organisation whose body holds the term is dropped (the next sync
// queues the cleaned item again), a queued take-back is rewritten. What the organisation's
// server holds, and its memory pulled to this computer, is the organisation's and stays. All
// in one transaction, with the clean-up it owes written down (store/owed_cleanup.h).
//
// The term is trimmed of white space and then matched as a whole word or phrase, case ignored
// for every letter (store/term_match.h): forgetting «Ann» spares «Joanne». Every character of
// it matches only itself; a term with fewer than two characters other than "%" changes
// nothing. The helpers below are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "store/db.h"

namespace kv::store {

// What replaces each mention.
inline constexpr std::string_view kForgotten = "[forgotten]";

// How many rows of each kind held the term and were deleted or rewritten. The first seven are
// the page's figures (`files` counts document chunks, not files); the others count the further
// copies. Rows that went with a deleted row without holding the term (an entity's other
// aliases and links) are not counted.
struct ForgetCounts {
    uint64_t entities = 0;       // entity rows deleted
    uint64_t memories = 0;       // memories rewritten
    uint64_t facts = 0;          // fact rows deleted
    uint64_t tasks = 0;          // task rows deleted
    uint64_t snapshots = 0;      // snapshots rewritten
    uint64_t recaps = 0;         // recap rows deleted
    uint64_t files = 0;          // document chunks rewritten
    uint64_t aliases = 0;        // alias rows deleted
    uint64_t profiles = 0;       // entity profiles cleared
    uint64_t window_titles = 0;  // activities whose program, window title or address was rewritten
    uint64_t signals = 0;        // signals deleted
    uint64_t board_notes = 0;    // board notes rewritten
    uint64_t board_links = 0;    // board link labels rewritten
    uint64_t conversations = 0;  // conversation titles rewritten
    uint64_t messages = 0;       // messages rewritten
    uint64_t meetings = 0;       // meetings whose title, notes, attendees or voices were rewritten
    uint64_t outbox = 0;         // queued sends dropped and take-backs rewritten
    // Outside the database, filled by the forget command: the answer files of "--ask" runs
    // that held the term and were removed, the copies of imported scans whose text held it and
    // the pictures of the snapshots that held it (both removed), and the databases kept by
    // restores ("db.before-restore-{ms}"), which are not searched and still hold whatever they
    // held. The store's own answer counts the scan copies and pictures it wrote down as owed.
    uint64_t answer_files = 0;
    uint64_t scan_copies = 0;
    uint64_t pictures = 0;
    uint64_t kept_copies = 0;
    // The backup files in the backup folder now: each was made before the forget and still
    // holds the term; a restore of one brings back what was forgotten since it was made.
    uint64_t backups = 0;
    bool operator==(const ForgetCounts&) const = default;
    // JSON: {"entities", "memories", "facts", "tasks", "snapshots", "recaps", "files",
    // "aliases", "profiles", "windowTitles", "signals", "boardNotes", "boardLinks",
    // "conversations", "messages", "meetings", "outbox", "answerFiles", "scanCopies",
    // "pictures", "keptCopies", "backupsBefore"}.
    static const json::Record<ForgetCounts>& json_record();
};

// Where a term is, read ahead of forgetting it (Store::find_term): for each table that
// forget_term reads, the keys of the rows that mention the term, as a JSON list. Given to
// forget_term on the same state of the database (nothing written since they were read), they
// let it read only those rows instead of every table again: the rows changed and the counts
// are the same. A long search can so run on the read connection, the Store lock free.
struct TermFinds {
    std::string term;               // the term as matched (forget_pattern); empty: nothing to match
    std::vector<std::string> keys;  // one JSON list per table read, in forget_term's order; an
                                    // empty text: that table is read whole again
};

// The tables whose rows find_term lists.
[[nodiscard]] std::vector<std::string> forget_tables();
// Finds read ahead, made good again for a database in which the writing connection has since
// written `written` (store/db.h): the rows written are read again with the ones found (and a
// table whose rows are not listed by rowid is read whole), so that forget_term changes what it
// would change reading every table anew.
void add_written_rows(TermFinds& finds, const WrittenRows& written);

// The term as it is matched: trimmed of white space at both ends. None when fewer than two
// characters are left once its percent signs are left out of the count («x%», «a», «  »).
[[nodiscard]] std::optional<std::string_view> forget_pattern(std::string_view term);

// The text with every whole-word mention of the term replaced by kForgotten.
[[nodiscard]] std::string forget_in_text(std::string_view text, std::string_view term);
// A JSON list of texts with forget_in_text applied to every entry, as compact JSON; a text
// that is not a JSON array of strings gives "[]".
[[nodiscard]] std::string forget_in_list(std::string_view list, std::string_view term);
// A JSON list of texts without the entries that mention the term, as compact JSON; a text
// that is not a JSON array of strings gives "[]".
[[nodiscard]] std::string drop_entries_mentioning(std::string_view list, std::string_view term);

}  // namespace kv::store
