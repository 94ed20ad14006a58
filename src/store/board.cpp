// The Board's store: links (added or relabelled), the removal of a node with what hangs on it,
// positions, notes, and the memories shown on the board with their entities.
#include "store/board.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "store/columns.h"
#include "store/memory_queries.h"
#include "store/store.h"

namespace kv::store {
namespace {

Result<BoardLink> link_from_row(const Statement& row) {
    BoardLink link;
    link.id = KV_TRY(read_int64(row, 0));
    link.from_key = KV_TRY(read_text(row, 1));
    link.to_key = KV_TRY(read_text(row, 2));
    link.label = KV_TRY(read_text(row, 3));
    link.created_at = KV_TRY(read_int64(row, 4));
    return link;
}

Result<BoardNote> note_from_row(const Statement& row) {
    BoardNote note;
    note.node_key = KV_TRY(read_text(row, 0));
    note.text = KV_TRY(read_text(row, 1));
    note.created_at = KV_TRY(read_int64(row, 2));
    return note;
}

Result<BoardPosition> position_from_row(const Statement& row) {
    BoardPosition position;
    position.node_key = KV_TRY(read_text(row, 0));
    position.x = KV_TRY(read_real(row, 1));
    position.y = KV_TRY(read_real(row, 2));
    return position;
}

}  // namespace

const json::Record<BoardLink>& BoardLink::json_record() {
    static const std::array fields{
        json::field<&BoardLink::id>("id"),
        json::field<&BoardLink::from_key>("fromKey"),
        json::field<&BoardLink::to_key>("toKey"),
        json::field<&BoardLink::label>("label"),
        json::field<&BoardLink::created_at>("createdAt"),
    };
    static const json::Record<BoardLink> record("BoardLink", fields);
    return record;
}

const json::Record<BoardNote>& BoardNote::json_record() {
    static const std::array fields{
        json::field<&BoardNote::node_key>("key"),
        json::field<&BoardNote::text>("text"),
        json::field<&BoardNote::created_at>("createdAt"),
    };
    static const json::Record<BoardNote> record("BoardNote", fields);
    return record;
}

const json::Record<BoardMemory>& BoardMemory::json_record() {
    static const std::array fields{
        json::field<&BoardMemory::card>("card"),
        json::field<&BoardMemory::entity_ids>("entityIds"),
    };
    static const json::Record<BoardMemory> record("BoardMemory", fields);
    return record;
}

Result<int64_t> BoardStore::add_board_link(std::string_view from_key, std::string_view to_key,
                                           std::string_view label, int64_t created_at) {
    // A pair that has its link keeps its id and creation time; only the label changes.
    KV_TRY(execute(
        db_,
        "INSERT INTO board_links(from_key, to_key, label, created_at) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(from_key, to_key) DO UPDATE SET label = excluded.label",
        from_key, to_key, base::trim(label), created_at));
    Statement select =
        KV_TRY(db_.prepare("SELECT id FROM board_links WHERE from_key = ?1 AND to_key = ?2"));
    select.bind_all(from_key, to_key);
    KV_TRY(first_row(select));
    return read_int64(select, 0);
}

Status BoardStore::remove_board_node(std::string_view node_key) {
    // Each deletion stands on its own: one that ran before a failing one stays done.
    KV_TRY(execute(db_, "DELETE FROM board_positions WHERE node_key = ?1", node_key));
    KV_TRY(execute(db_, "DELETE FROM board_notes WHERE node_key = ?1", node_key));
    return execute(db_, "DELETE FROM board_links WHERE from_key = ?1 OR to_key = ?1", node_key);
}

Status BoardStore::put_board_position(std::string_view node_key, double x, double y) {
    return execute(db_,
                   "INSERT INTO board_positions(node_key, x, y) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT(node_key) DO UPDATE SET x = excluded.x, y = excluded.y",
                   node_key, x, y);
}

Status BoardStore::remove_board_position(std::string_view node_key) {
    return execute(db_, "DELETE FROM board_positions WHERE node_key = ?1", node_key);
}

Status BoardStore::put_board_note(std::string_view node_key, std::string_view text,
                                  int64_t created_at) {
    return execute(db_,
                   "INSERT INTO board_notes(node_key, text, created_at) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT(node_key) DO UPDATE SET text = excluded.text",
                   node_key, base::trim(text), created_at);
}

Result<bool> BoardStore::set_board_link_label(int64_t id, std::string_view label) {
    KV_TRY(execute(db_, "UPDATE board_links SET label = ?2 WHERE id = ?1", id, base::trim(label)));
    return db_.changes() > 0;
}

Status BoardStore::remove_board_link(int64_t id) {
    return execute(db_, "DELETE FROM board_links WHERE id = ?1", id);
}

Result<std::vector<BoardPosition>> BoardStore::board_positions() {
    Statement select = KV_TRY(db_.prepare("SELECT node_key, x, y FROM board_positions"));
    return read_rows<BoardPosition>(select, position_from_row);
}

Result<std::vector<BoardLink>> BoardStore::board_links() {
    Statement select = KV_TRY(
        db_.prepare("SELECT id, from_key, to_key, label, created_at FROM board_links ORDER BY id"));
    return read_rows<BoardLink>(select, link_from_row);
}

Result<std::vector<BoardNote>> BoardStore::board_notes() {
    Statement select = KV_TRY(
        db_.prepare("SELECT node_key, text, created_at FROM board_notes ORDER BY created_at"));
    return read_rows<BoardNote>(select, note_from_row);
}

Result<std::vector<BoardMemory>> BoardStore::board_memories(int64_t since, uint32_t limit) {
    Statement select = KV_TRY(db_.prepare(
        fmt::format("SELECT {} FROM memories m JOIN activities a ON a.id = m.activity_id\n"
                    "             WHERE a.started_at >= ?1 AND {}\n"
                    "             ORDER BY a.started_at DESC LIMIT ?2",
                    kCardColumns, kKeptCondition)));
    // Four rows for every card wanted: sessions merge several memories into one card.
    select.bind_all(since, int64_t{limit} * 4);
    std::vector<MemoryCard> cards =
        merge_sessions(KV_TRY(read_rows<MemoryCard>(select, card_from_row)));
    if (cards.size() > limit) cards.resize(limit);

    Statement entities =
        KV_TRY(db_.prepare("SELECT DISTINCT entity_id FROM memory_entities WHERE memory_id = ?1"));
    std::vector<BoardMemory> board;
    board.reserve(cards.size());
    for (MemoryCard& card : cards) {
        BoardMemory memory;
        for (int64_t memory_id : card.ids) {
            entities.reset();
            entities.bind(1, memory_id);
            while (KV_TRY(entities.step())) {
                const int64_t entity = KV_TRY(read_int64(entities, 0));
                if (std::ranges::find(memory.entity_ids, entity) == memory.entity_ids.end())
                    memory.entity_ids.push_back(entity);
            }
        }
        memory.card = std::move(card);
        board.push_back(std::move(memory));
    }
    return board;
}

}  // namespace kv::store
