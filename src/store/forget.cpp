// Forgetting a term: the statements of Store::forget_term and the rewrite helpers. Every
// selection runs the SQL functions of store/term_match.h with the term bound as ?1, so the
// rows selected are exactly the rows whose texts the rewrite changes (or that are deleted).
#include "store/forget.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/path_inside.h"
#include "base/unicode.h"
#include "store/columns.h"
#include "store/json_strings.h"
#include "store/memory_card.h"
#include "store/owed_cleanup.h"
#include "store/page_cache.h"
#include "store/store.h"
#include "store/term_match.h"

namespace kv::store {
namespace {

using Matcher = TermMatcher;

std::string rewritten(const Matcher& matcher, std::string_view text) {
    return matcher.replaced_in(text, kForgotten);
}

std::vector<std::string> rewritten_entries(const Matcher& matcher, std::vector<std::string> list) {
    for (std::string& entry : list) entry = rewritten(matcher, entry);
    return list;
}

std::vector<std::string> entries_not_mentioning(const Matcher& matcher,
                                                std::vector<std::string> list) {
    std::erase_if(list, [&](const std::string& entry) { return matcher.found_in(entry); });
    return list;
}

// A stored JSON text (a message's or a recap's sources) with the term forgotten in every
// string value; a text that is no JSON and mentions the term is emptied to "[]".
std::string rewritten_json(const Matcher& matcher, std::string_view text) {
    auto mapped =
        map_json_strings(text, [&](const std::string& value) -> std::optional<std::string> {
            if (!matcher.found_in(value)) return std::nullopt;
            return rewritten(matcher, value);
        });
    if (mapped) return std::move(*mapped);
    return matcher.found_in(text) ? std::string("[]") : std::string(text);
}

// The tables forget_term reads, in its order: each with the key find_term lists its rows by
// and the test of a row that mentions the term (?1).
enum Step {
    kAliases,
    kEntities,
    kProfiles,
    kMemories,
    kFacts,
    kTasks,
    kSnapshots,
    kActivities,
    kRecaps,
    kChunks,
    kSignals,
    kBoardNotes,
    kBoardLinks,
    kConversations,
    kMessages,
    kMeetings,
    kOutbox,
    kSteps
};
struct Selection {
    std::string_view table;
    std::string_view key;  // empty: no single key (the outbox); found or not is all that counts
    std::string_view mentions;
};
constexpr std::array<Selection, kSteps> kSelections = {{
    {"entity_aliases", "rowid", "mentions_term(alias, ?1) OR mentions_term(shown, ?1)"},
    {"entities", "id", "mentions_term(name, ?1) OR mentions_term(normalized, ?1)"},
    {"entities", "id", "mentions_term(profile, ?1)"},
    {"memories", "id",
     "mentions_term(title, ?1) OR mentions_term(summary, ?1) OR list_mentions_term(people, ?1)\n"
     "             OR list_mentions_term(organizations, ?1) OR list_mentions_term(projects, ?1)\n"
     "             OR list_mentions_term(decisions, ?1) OR list_mentions_term(dates, ?1) OR "
     "list_mentions_term(numbers, ?1) OR mentions_term(group_key, ?1)"},
    {"facts", "id",
     "mentions_term(subject, ?1) OR mentions_term(attribute, ?1) OR mentions_term(value, ?1)"},
    {"tasks", "id", "mentions_term(text, ?1)"},
    {"snapshots", "id", "mentions_term(text, ?1) OR mentions_term(raw_text, ?1)"},
    {"activities", "id",
     "mentions_term(app_name, ?1) OR mentions_term(app_path, ?1) OR mentions_term(window_title, "
     "?1) OR "
     "mentions_term(url, ?1)"},
    {"recaps", "rowid", "mentions_term(text, ?1) OR json_mentions_term(sources, ?1)"},
    {"file_chunks", "id", "mentions_term(text, ?1)"},
    {"signals", "id", "mentions_term(title, ?1) OR mentions_term(reason, ?1)"},
    {"board_notes", "node_key", "mentions_term(text, ?1)"},
    {"board_links", "id", "mentions_term(label, ?1)"},
    {"conversations", "id", "mentions_term(title, ?1)"},
    {"messages", "id", "mentions_term(content, ?1) OR json_mentions_term(sources, ?1)"},
    {"meetings", "id",
     "mentions_term(title, ?1) OR mentions_term(notes, ?1) OR list_mentions_term(attendees, ?1) OR "
     "json_mentions_term(speakers, ?1)"},
    {"sync_outbox", "", "json_mentions_term(body, ?1) OR mentions_term(reason, ?1)"},
}};

// The rows one step reads: all that mention the term, or with find_term's keys only those it
// listed (bound as ?2).
class Scope {
  public:
    Scope(const TermFinds* finds, Step step)
        : step_(step),
          keys_(finds && !kSelections[step].key.empty() && !finds->keys[step].empty()
                    ? &finds->keys[step]
                    : nullptr),
          none_(finds && finds->keys[step] == "[]") {}
    // Nothing found: the step has nothing to read or change.
    [[nodiscard]] bool none() const { return none_; }
    [[nodiscard]] std::string where() const {
        const Selection& s = kSelections[step_];
        if (!keys_) return fmt::format("WHERE {}", s.mentions);
        return fmt::format("WHERE ({}) AND {} IN (SELECT value FROM json_each(?2))", s.mentions,
                           s.key);
    }
    void bind(Statement& statement, std::string_view term) const {
        statement.bind(1, term);
        if (keys_) statement.bind(2, std::string_view(*keys_));
    }

  private:
    Step step_;
    const std::string* keys_;
    bool none_;
};

// Runs `sql` followed by the step's WHERE (a DELETE or UPDATE of the rows that mention the
// term); the rows it changed.
Result<uint64_t> changed_rows(Connection& db, std::string_view sql, const Scope& scope,
                              std::string_view term) {
    if (scope.none()) return uint64_t{0};
    Statement statement = KV_TRY(db.prepare(fmt::format("{} {}", sql, scope.where())));
    scope.bind(statement, term);
    KV_TRY(statement.run());
    return static_cast<uint64_t>(db.changes());
}

// A table whose text columns are rewritten in place: the rows with a mention in any of them
// are read in full, then each gets every column rewritten (a NULL stays NULL where the column
// allows it) and written back by its key.
struct TextTable {
    std::string_view table;
    std::string_view key;  // an integer key, or a text key when `text_key`
    bool text_key = false;
    std::span<const std::string_view> columns;
    std::span<const bool> nullable;  // one per column
};

struct TextRow {
    int64_t id = 0;
    std::string text_id;
    std::vector<std::optional<std::string>> values;
};

// The integer keys of the rows rewritten (none for a table with text keys; their count is the
// number of rows).
Result<std::vector<int64_t>> rewrite_texts(Connection& db, const TextTable& t, const Scope& scope,
                                           const Matcher& matcher, std::string_view term,
                                           uint64_t* rewritten_rows = nullptr) {
    if (rewritten_rows) *rewritten_rows = 0;
    if (scope.none()) return std::vector<int64_t>{};
    std::string columns, sets;
    for (size_t i = 0; i < t.columns.size(); ++i) {
        columns += fmt::format(", {}", t.columns[i]);
        sets += fmt::format("{}{} = ?{}", i ? ", " : "", t.columns[i], i + 2);
    }
    Statement select = KV_TRY(
        db.prepare(fmt::format("SELECT {}{} FROM {} {}", t.key, columns, t.table, scope.where())));
    scope.bind(select, term);
    const auto read_row = [&](const Statement& row) -> Result<TextRow> {
        TextRow read;
        if (t.text_key)
            read.text_id = KV_TRY(read_text(row, 0));
        else
            read.id = KV_TRY(read_int64(row, 0));
        for (size_t i = 0; i < t.columns.size(); ++i) {
            const int column = static_cast<int>(i + 1);
            if (t.nullable[i])
                read.values.push_back(KV_TRY(read_optional_text(row, column)));
            else
                read.values.emplace_back(KV_TRY(read_text(row, column)));
        }
        return read;
    };
    std::vector<TextRow> rows = KV_TRY(read_rows<TextRow>(select, read_row));

    Statement update =
        KV_TRY(db.prepare(fmt::format("UPDATE {} SET {} WHERE {} = ?1", t.table, sets, t.key)));
    std::vector<int64_t> ids;
    for (const TextRow& row : rows) {
        update.reset();
        if (t.text_key)
            update.bind(1, row.text_id);
        else
            update.bind(1, row.id);
        for (size_t i = 0; i < row.values.size(); ++i) {
            const int parameter = static_cast<int>(i + 2);
            if (row.values[i])
                update.bind(parameter, rewritten(matcher, *row.values[i]));
            else
                update.bind(parameter, Null{});
        }
        KV_TRY(update.run());
        if (!t.text_key) ids.push_back(row.id);
    }
    if (rewritten_rows) *rewritten_rows = rows.size();
    return ids;
}

// One memory as forgetting reads it: its texts, its seven lists and its group key (made of
// its program's name and its window title).
struct MemoryTexts {
    int64_t id = 0;
    std::string title, summary, group_key;
    std::vector<std::string> people, organizations, projects, decisions, dates, numbers;
};

Result<MemoryTexts> memory_texts_from_row(const Statement& row) {
    MemoryTexts m;
    m.id = KV_TRY(read_int64(row, 0));
    m.title = KV_TRY(read_text(row, 1));
    m.summary = KV_TRY(read_text(row, 2));
    m.people = KV_TRY(json_list_column(row, 3));
    m.organizations = KV_TRY(json_list_column(row, 4));
    m.projects = KV_TRY(json_list_column(row, 5));
    m.decisions = KV_TRY(json_list_column(row, 6));
    m.dates = KV_TRY(json_list_column(row, 7));
    m.numbers = KV_TRY(json_list_column(row, 8));
    m.group_key = KV_TRY(read_text(row, 9));
    return m;
}

Result<uint64_t> forget_in_memories(Connection& db, const Scope& scope, const Matcher& matcher,
                                    std::string_view term) {
    if (scope.none()) return uint64_t{0};
    Statement select =
        KV_TRY(db.prepare(fmt::format("SELECT id, title, summary, people, organizations, projects, "
                                      "decisions, dates, numbers, group_key FROM "
                                      "memories\n             {}",
                                      scope.where())));
    scope.bind(select, term);
    const std::vector<MemoryTexts> memories =
        KV_TRY(read_rows<MemoryTexts>(select, memory_texts_from_row));

    Statement update =
        KV_TRY(db.prepare("UPDATE memories SET title = ?2, summary = ?3, people = ?4, "
                          "organizations = ?5, projects = ?6, decisions = ?7, "
                          "dates = ?8, numbers = ?9, group_key = ?10 WHERE id = ?1"));
    Statement drop_vector = KV_TRY(db.prepare("DELETE FROM memory_vectors WHERE memory_id = ?1"));
    for (const MemoryTexts& m : memories) {
        update.reset();
        // Every column is written back, changed or not.
        update.bind_all(m.id, rewritten(matcher, m.title), rewritten(matcher, m.summary),
                        string_list_to_json(entries_not_mentioning(matcher, m.people)),
                        string_list_to_json(entries_not_mentioning(matcher, m.organizations)),
                        string_list_to_json(entries_not_mentioning(matcher, m.projects)),
                        string_list_to_json(rewritten_entries(matcher, m.decisions)),
                        string_list_to_json(rewritten_entries(matcher, m.dates)),
                        string_list_to_json(rewritten_entries(matcher, m.numbers)),
                        rewritten(matcher, m.group_key));
        KV_TRY(update.run());
        drop_vector.reset();
        drop_vector.bind(1, m.id);
        KV_TRY(drop_vector.run());
    }
    return static_cast<uint64_t>(memories.size());
}

// Messages: the content as a text, the stored sources through their string values.
Result<uint64_t> forget_in_messages(Connection& db, const Scope& scope, const Matcher& matcher,
                                    std::string_view term) {
    struct Message {
        int64_t id = 0;
        std::string content, sources;
    };
    if (scope.none()) return uint64_t{0};
    Statement select = KV_TRY(
        db.prepare(fmt::format("SELECT id, content, sources FROM messages {}", scope.where())));
    scope.bind(select, term);
    const auto read_message = [](const Statement& row) -> Result<Message> {
        Message m;
        m.id = KV_TRY(read_int64(row, 0));
        m.content = KV_TRY(read_text(row, 1));
        m.sources = KV_TRY(read_text(row, 2));
        return m;
    };
    const std::vector<Message> messages = KV_TRY(read_rows<Message>(select, read_message));
    Statement update =
        KV_TRY(db.prepare("UPDATE messages SET content = ?2, sources = ?3 WHERE id = ?1"));
    for (const Message& m : messages) {
        update.reset();
        update.bind_all(m.id, rewritten(matcher, m.content), rewritten_json(matcher, m.sources));
        KV_TRY(update.run());
    }
    return static_cast<uint64_t>(messages.size());
}

// Meetings: title and notes as texts, the attendees without the names that hold the term (as
// a memory's people), each voice's label and name through their string values.
Result<uint64_t> forget_in_meetings(Connection& db, const Scope& scope, const Matcher& matcher,
                                    std::string_view term) {
    struct MeetingTexts {
        int64_t id = 0;
        std::string title, notes, attendees, speakers;
    };
    if (scope.none()) return uint64_t{0};
    Statement select = KV_TRY(db.prepare(fmt::format(
        "SELECT id, title, notes, attendees, speakers FROM meetings {}", scope.where())));
    scope.bind(select, term);
    const auto read_meeting = [](const Statement& row) -> Result<MeetingTexts> {
        MeetingTexts m;
        m.id = KV_TRY(read_int64(row, 0));
        m.title = KV_TRY(read_text(row, 1));
        m.notes = KV_TRY(read_text(row, 2));
        m.attendees = KV_TRY(read_text(row, 3));
        m.speakers = KV_TRY(read_text(row, 4));
        return m;
    };
    const std::vector<MeetingTexts> meetings =
        KV_TRY(read_rows<MeetingTexts>(select, read_meeting));
    Statement update = KV_TRY(db.prepare(
        "UPDATE meetings SET title = ?2, notes = ?3, attendees = ?4, speakers = ?5 WHERE id = ?1"));
    for (const MeetingTexts& m : meetings) {
        update.reset();
        update.bind_all(m.id, rewritten(matcher, m.title), rewritten(matcher, m.notes),
                        string_list_to_json(
                            entries_not_mentioning(matcher, string_list_from_json(m.attendees))),
                        rewritten_json(matcher, m.speakers));
        KV_TRY(update.run());
    }
    return static_cast<uint64_t>(meetings.size());
}

// The organisation outbox: a queued send whose body holds the term goes (the next sync cycle
// queues the item again from its cleaned record, if it still exists); a queued take-back must
// still reach the organisation, so its body is rewritten in place.
Result<uint64_t> forget_in_outbox(Connection& db, const Scope& scope, const Matcher& matcher,
                                  std::string_view term) {
    struct Queued {
        std::string kind;
        int64_t item_id = 0;
        std::string op, body;
    };
    if (scope.none()) return uint64_t{0};
    Statement select = KV_TRY(db.prepare(
        fmt::format("SELECT kind, item_id, op, body FROM sync_outbox {}", scope.where())));
    scope.bind(select, term);
    const auto read_queued = [](const Statement& row) -> Result<Queued> {
        Queued q;
        q.kind = KV_TRY(read_text(row, 0));
        q.item_id = KV_TRY(read_int64(row, 1));
        q.op = KV_TRY(read_text(row, 2));
        q.body = KV_TRY(read_text(row, 3));
        return q;
    };
    const std::vector<Queued> queued = KV_TRY(read_rows<Queued>(select, read_queued));
    Statement drop =
        KV_TRY(db.prepare("DELETE FROM sync_outbox WHERE kind = ?1 AND item_id = ?2 AND op = ?3"));
    Statement update =
        KV_TRY(db.prepare("UPDATE sync_outbox SET body = ?4, reason = ?5 WHERE kind = ?1 AND "
                          "item_id = ?2 AND op = ?3"));
    for (const Queued& q : queued) {
        if (q.op == "delete") {
            update.reset();
            update.bind_all(q.kind, q.item_id, q.op, rewritten_json(matcher, q.body),
                            std::string());
            KV_TRY(update.run());
        } else {
            drop.reset();
            drop.bind_all(q.kind, q.item_id, q.op);
            KV_TRY(drop.run());
        }
    }
    return static_cast<uint64_t>(queued.size());
}

constexpr std::array<std::string_view, 2> kSnapshotColumns = {"text", "raw_text"};
constexpr std::array<bool, 2> kSnapshotNullable = {false, true};
constexpr std::array<std::string_view, 4> kActivityColumnsRewritten = {"app_name", "app_path",
                                                                       "window_title", "url"};
constexpr std::array<bool, 4> kActivityNullable = {false, true, false, true};
constexpr std::array<std::string_view, 1> kTextColumn = {"text"};
constexpr std::array<std::string_view, 1> kLabelColumn = {"label"};
constexpr std::array<std::string_view, 1> kTitleColumn = {"title"};
constexpr std::array<bool, 1> kNotNull = {false};

}  // namespace

const json::Record<ForgetCounts>& ForgetCounts::json_record() {
    static const std::array fields{
        json::field<&ForgetCounts::entities>("entities"),
        json::field<&ForgetCounts::memories>("memories"),
        json::field<&ForgetCounts::facts>("facts"),
        json::field<&ForgetCounts::tasks>("tasks"),
        json::field<&ForgetCounts::snapshots>("snapshots"),
        json::field<&ForgetCounts::recaps>("recaps"),
        json::field<&ForgetCounts::files>("files"),
        json::field<&ForgetCounts::aliases>("aliases"),
        json::field<&ForgetCounts::profiles>("profiles"),
        json::field<&ForgetCounts::window_titles>("windowTitles"),
        json::field<&ForgetCounts::signals>("signals"),
        json::field<&ForgetCounts::board_notes>("boardNotes"),
        json::field<&ForgetCounts::board_links>("boardLinks"),
        json::field<&ForgetCounts::conversations>("conversations"),
        json::field<&ForgetCounts::messages>("messages"),
        json::field<&ForgetCounts::meetings>("meetings"),
        json::field<&ForgetCounts::outbox>("outbox"),
        json::field<&ForgetCounts::answer_files>("answerFiles"),
        json::field<&ForgetCounts::scan_copies>("scanCopies"),
        json::field<&ForgetCounts::pictures>("pictures"),
        json::field<&ForgetCounts::kept_copies>("keptCopies"),
        json::field<&ForgetCounts::backups>("backupsBefore"),
    };
    static const json::Record<ForgetCounts> record("ForgetCounts", fields);
    return record;
}

std::optional<std::string_view> forget_pattern(std::string_view term) {
    const std::string_view trimmed = base::trim(term);
    size_t counted = 0;
    for (size_t pos = 0; pos < trimmed.size() && counted < 2;) {
        if (base::next_char(trimmed, pos) != U'%') ++counted;
    }
    if (counted < 2) return std::nullopt;
    return trimmed;
}

std::string forget_in_text(std::string_view text, std::string_view term) {
    return rewritten(Matcher(term, Matcher::Edges::Words), text);
}

std::string forget_in_list(std::string_view list, std::string_view term) {
    return string_list_to_json(
        rewritten_entries(Matcher(term, Matcher::Edges::Words), string_list_from_json(list)));
}

std::string drop_entries_mentioning(std::string_view list, std::string_view term) {
    return string_list_to_json(
        entries_not_mentioning(Matcher(term, Matcher::Edges::Words), string_list_from_json(list)));
}

namespace {

// The files of the data folder that the rows about to be rewritten were made with: the
// pictures of the snapshots and the scan copies their activities or document chunks name
// ("file://{path}", a document's path). Only a path inside the folder's "shots" or "scans"
// counts: a path read from a row never sends a removal elsewhere. Run before the rewrite.
struct MadeFromRows {
    std::set<std::string> scans, pictures;
};

Status add_made_files(Connection& db, std::string_view sql, const Scope& scope,
                      std::string_view term, const std::filesystem::path& data_dir,
                      MadeFromRows& made) {
    if (scope.none()) return ok();
    Statement select = KV_TRY(db.prepare(fmt::format("{} {}", sql, scope.where())));
    scope.bind(select, term);
    const std::vector<std::optional<std::string>> paths =
        KV_TRY(read_rows<std::optional<std::string>>(
            select, [](const Statement& row) { return read_optional_text(row, 0); }));
    for (const std::optional<std::string>& stored : paths) {
        if (!stored || stored->empty()) continue;
        std::string path = *stored;
        if (path.starts_with("file://")) path.erase(0, 7);
        if (base::path_inside(path, data_dir / "scans")) made.scans.insert(path);
        if (base::path_inside(path, data_dir / "shots")) made.pictures.insert(path);
    }
    return ok();
}

// Where the rows name those files, each read over the rows of one step of the forget.
struct MadeFileSource {
    std::string_view sql;
    Step step;
};
constexpr std::array<MadeFileSource, 4> kMadeFileSources = {{
    {"SELECT image FROM snapshots", kSnapshots},
    {"SELECT (SELECT url FROM activities WHERE activities.id = snapshots.activity_id) FROM "
     "snapshots",
     kSnapshots},
    {"SELECT url FROM activities", kActivities},
    {"SELECT (SELECT path FROM files WHERE files.id = file_chunks.file_id) FROM file_chunks",
     kChunks},
}};

// The full-text indexes that the changed rows are in: each is merged, so that its older
// segments drop the words of the rows as they were.
Status owe_merges(Connection& db, const ForgetCounts& counts) {
    struct Index {
        std::string_view table;
        bool changed;
    };
    const std::array<Index, 5> indexes = {{
        {"memories_fts", counts.memories > 0},
        {"facts_fts", counts.facts > 0 || counts.entities > 0},
        {"snapshots_fts", counts.snapshots > 0},
        {"activities_fts", counts.window_titles > 0},
        {"file_chunks_fts", counts.files > 0},
    }};
    for (const Index& index : indexes)
        if (index.changed) KV_TRY(owe_cleanup(db, kOwedIndex, index.table));
    return ok();
}

bool changed_any(const ForgetCounts& c) {
    return c.entities || c.memories || c.facts || c.tasks || c.snapshots || c.recaps || c.files ||
           c.aliases || c.profiles || c.window_titles || c.signals || c.board_notes ||
           c.board_links || c.conversations || c.messages || c.meetings || c.outbox;
}

// One part of find_term's reading: the rows of one table's selection, all or those whose
// key lies in [from, to], and the keys found there as a JSON list.
struct FindPart {
    size_t selection = 0;
    std::optional<std::pair<int64_t, int64_t>> keys;
    std::string found;
};

// The parts of every selection: a table with integer keys in `ways` key ranges of equal width
// (so that as many connections can read it side by side), any other whole.
Result<std::vector<FindPart>> find_parts(Connection& db, size_t ways) {
    std::vector<FindPart> parts;
    for (size_t i = 0; i < kSteps; ++i) {
        const Selection& s = kSelections[i];
        if (ways < 2 || (s.key != "id" && s.key != "rowid")) {
            parts.push_back({i, std::nullopt, {}});
            continue;
        }
        Statement range =
            KV_TRY(db.prepare(fmt::format("SELECT min({0}), max({0}) FROM {1}", s.key, s.table)));
        KV_TRY(first_row(range));
        const std::optional<int64_t> low = KV_TRY(read_optional_int64(range, 0));
        const std::optional<int64_t> high = KV_TRY(read_optional_int64(range, 1));
        if (!low || !high) {
            parts.push_back({i, std::nullopt, {}});
            continue;
        }
        // In unsigned arithmetic: the keys may span the whole 64-bit range.
        const uint64_t span = static_cast<uint64_t>(*high) - static_cast<uint64_t>(*low);
        const uint64_t width = span / ways + 1;
        for (uint64_t from = 0; from <= span; from += width) {
            const uint64_t to = from + std::min(width - 1, span - from);
            parts.push_back({i,
                             std::pair(static_cast<int64_t>(static_cast<uint64_t>(*low) + from),
                                       static_cast<int64_t>(static_cast<uint64_t>(*low) + to)),
                             {}});
            if (to == span) break;
        }
    }
    return parts;
}

// Reads one part into its `found`.
Status read_part(Connection& db, const std::string& term, FindPart& part) {
    const Selection& s = kSelections[part.selection];
    const std::string keys =
        part.keys ? fmt::format(" AND {} BETWEEN ?2 AND ?3", s.key) : std::string();
    Statement select =
        KV_TRY(db.prepare(fmt::format("SELECT json_group_array({}) FROM {} WHERE ({}){}",
                                      s.key.empty() ? "1" : s.key, s.table, s.mentions, keys)));
    select.bind(1, term);
    if (part.keys) {
        select.bind(2, part.keys->first);
        select.bind(3, part.keys->second);
    }
    KV_TRY(first_row(select));
    part.found = KV_TRY(read_text(select, 0));
    return ok();
}

// Reads the parts that no other reader has taken yet (`next`, shared by all of them). A failed
// part fails the search: the others take no more. A helper connection reads in a read
// transaction of its own and through a small page cache: its own cache (the searches') would
// fill with the tables read.
Status read_parts(Connection& db, const std::string& term, std::vector<FindPart>& parts,
                  std::atomic<size_t>& next, bool helper) {
    constexpr int kHelperCacheKib = 4096;
    const auto read = [&]() -> Status {
        for (size_t at = next++; at < parts.size(); at = next++) {
            Status done = read_part(db, term, parts[at]);
            if (!done) {
                next = parts.size();
                return done;
            }
        }
        return ok();
    };
    if (!helper) return read();
    Status done = with_page_cache(db, kHelperCacheKib, [&] { return db.read_transaction(read); });
    // The pages read are the tables', not what the connection's searches read again.
    sqlite3_db_release_memory(db.handle());
    return done;
}

// The JSON lists of the parts joined into one a selection, in the parts' order.
std::vector<std::string> joined_finds(const std::vector<FindPart>& parts) {
    std::vector<std::string> keys(kSteps);
    for (const FindPart& part : parts) {
        const std::string_view found = part.found;
        const std::string_view inner = found.size() >= 2 ? found.substr(1, found.size() - 2) : "";
        std::string& list = keys[part.selection];
        if (!inner.empty()) {
            list += list.empty() ? "[" : ",";
            list += inner;
        }
    }
    for (size_t i = 0; i < kSteps; ++i) keys[i] = keys[i].empty() ? "[]" : keys[i] + "]";
    return keys;
}

}  // namespace

std::vector<std::string> forget_tables() {
    std::vector<std::string> tables;
    for (const Selection& s : kSelections)
        if (std::find(tables.begin(), tables.end(), s.table) == tables.end())
            tables.emplace_back(s.table);
    return tables;
}

void add_written_rows(TermFinds& finds, const WrittenRows& written) {
    if (finds.keys.size() != kSteps) return;
    for (size_t step = 0; step < kSteps; ++step) {
        const Selection& s = kSelections[step];
        std::string& keys = finds.keys[step];
        // The board notes and the outbox have no rowids (WITHOUT ROWID), so their writes are
        // never seen: they are read whole again (both are small).
        if (s.key != "id" && s.key != "rowid") {
            keys.clear();
            continue;
        }
        const auto rows = written.find(s.table);
        if (rows == written.end() || rows->second.empty() || keys.empty()) continue;
        std::string more;
        for (int64_t id : rows->second) more += fmt::format(",{}", id);
        keys = keys == "[]" ? fmt::format("[{}]", more.substr(1))
                            : fmt::format("{}{}]", keys.substr(0, keys.size() - 1), more);
    }
}

Result<TermFinds> WipeStore::find_term(std::string_view term,
                                       std::span<Connection* const> helpers) {
    TermFinds finds;
    const std::optional<std::string_view> pattern = forget_pattern(term);
    if (!pattern) return finds;
    finds.term = std::string(*pattern);
    std::vector<FindPart> parts;
    Status read = db_.read_transaction([&]() -> Status {
        parts = KV_TRY(find_parts(db_, helpers.size() + 1));
        std::atomic<size_t> next{0};
        std::vector<Status> done(helpers.size() + 1, ok());
        {
            std::vector<std::jthread> threads;
            // A thread that cannot start leaves its parts to the others.
            try {
                for (size_t h = 0; h < helpers.size(); ++h)
                    threads.emplace_back([&, h] {
                        done[h + 1] = read_parts(*helpers[h], finds.term, parts, next, true);
                    });
            } catch (const std::system_error&) {
            }
            done[0] = read_parts(db_, finds.term, parts, next, false);
        }
        for (Status& status : done) KV_TRY(std::move(status));
        return ok();
    });
    if (!read) return fail(read.error());
    finds.keys = joined_finds(parts);
    return finds;
}

Result<ForgetCounts> WipeStore::forget_term(std::string_view term, const TermFinds* finds,
                                            const std::vector<std::string>& owed_files) {
    ForgetCounts counts;
    const std::optional<std::string_view> pattern = forget_pattern(term);
    if (!pattern) return counts;  // nothing to match: no transaction, no statement
    const std::string_view t = *pattern;
    const Matcher matcher(t, Matcher::Edges::Words);
    // Finds of another term, or of none, are not these.
    if (finds && (finds->term != t || finds->keys.size() != kSteps)) finds = nullptr;
    const auto scope = [&](Step step) { return Scope(finds, step); };

    const Status forgotten = db_.transaction([&]() -> Status {
        // Records about the term. The aliases that hold it go first, so that each is counted
        // before an entity's other aliases and memory links go with it (cascade).
        counts.aliases =
            KV_TRY(changed_rows(db_, "DELETE FROM entity_aliases", scope(kAliases), t));
        counts.entities = KV_TRY(changed_rows(db_, "DELETE FROM entities", scope(kEntities), t));
        counts.profiles = KV_TRY(changed_rows(
            db_, "UPDATE entities SET profile = NULL, profile_at = 0", scope(kProfiles), t));

        counts.memories = KV_TRY(forget_in_memories(db_, scope(kMemories), matcher, t));
        counts.facts = KV_TRY(changed_rows(db_, "DELETE FROM facts", scope(kFacts), t));
        counts.tasks = KV_TRY(changed_rows(db_, "DELETE FROM tasks", scope(kTasks), t));

        // The files made from the rows about to change, read while the rows still match.
        MadeFromRows made;
        const std::filesystem::path data_dir = path_.parent_path();
        for (const auto& [sql, step] : kMadeFileSources)
            KV_TRY(add_made_files(db_, sql, scope(step), t, data_dir, made));
        for (const std::string& scan : made.scans) KV_TRY(owe_cleanup(db_, kOwedFile, scan));
        for (const std::string& picture : made.pictures)
            KV_TRY(owe_cleanup(db_, kOwedFile, picture));
        for (const std::string& file : owed_files) KV_TRY(owe_cleanup(db_, kOwedFile, file));
        counts.scan_copies = made.scans.size();
        counts.pictures = made.pictures.size();

        KV_TRY(rewrite_texts(db_, {"snapshots", "id", false, kSnapshotColumns, kSnapshotNullable},
                             scope(kSnapshots), matcher, t, &counts.snapshots));
        KV_TRY(rewrite_texts(
            db_, {"activities", "id", false, kActivityColumnsRewritten, kActivityNullable},
            scope(kActivities), matcher, t, &counts.window_titles));
        counts.recaps = KV_TRY(changed_rows(db_, "DELETE FROM recaps", scope(kRecaps), t));

        const std::vector<int64_t> chunks = KV_TRY(rewrite_texts(
            db_, {"file_chunks", "id", false, kTextColumn, kNotNull}, scope(kChunks), matcher, t));
        Statement drop_vector = KV_TRY(db_.prepare("DELETE FROM file_vectors WHERE chunk_id = ?1"));
        for (int64_t chunk : chunks) {
            drop_vector.reset();
            drop_vector.bind(1, chunk);
            KV_TRY(drop_vector.run());
        }
        counts.files = chunks.size();

        // The other copies of what the user wrote and saw.
        counts.signals = KV_TRY(changed_rows(db_, "DELETE FROM signals", scope(kSignals), t));
        KV_TRY(rewrite_texts(db_, {"board_notes", "node_key", true, kTextColumn, kNotNull},
                             scope(kBoardNotes), matcher, t, &counts.board_notes));
        KV_TRY(rewrite_texts(db_, {"board_links", "id", false, kLabelColumn, kNotNull},
                             scope(kBoardLinks), matcher, t, &counts.board_links));
        KV_TRY(rewrite_texts(db_, {"conversations", "id", false, kTitleColumn, kNotNull},
                             scope(kConversations), matcher, t, &counts.conversations));
        counts.messages = KV_TRY(forget_in_messages(db_, scope(kMessages), matcher, t));
        counts.meetings = KV_TRY(forget_in_meetings(db_, scope(kMeetings), matcher, t));
        // What waits to leave for the organisation: nothing queued may still carry the term.
        counts.outbox = KV_TRY(forget_in_outbox(db_, scope(kOutbox), matcher, t));
        // What is left is bytes, written down with the rows: the indexes' older segments
        // still hold the old words, and the pages the rows were rewritten on may keep the old
        // rows in their unused room.
        KV_TRY(owe_merges(db_, counts));
        if (changed_any(counts)) KV_TRY(owe_cleanup(db_, kOwedCompaction, ""));
        return ok();
    });
    if (!forgotten) return fail(forgotten.error());
    // The loaded indexes still hold the vectors just deleted: read them again on next use.
    drop_vector_cache();
    return counts;
}

}  // namespace kv::store
