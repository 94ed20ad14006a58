// The Board: its nodes' positions and notes, the links between them, and the memories it shows
// (store/board.cpp).
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct BoardLink;
struct BoardMemory;
struct BoardNote;
struct BoardPosition;

class BoardStore : public StoreArea<BoardStore> {
  public:
    // The Board (store/board.cpp). The link's id: a pair that has one keeps it, with its
    // creation time, and takes the new label (trimmed).
    [[nodiscard]] Result<int64_t> add_board_link(std::string_view from_key, std::string_view to_key,
                                                 std::string_view label, int64_t created_at);
    // The node's position, note and links (from and to it), each deletion on its own.
    [[nodiscard]] Status remove_board_node(std::string_view node_key);
    // Where the node sits, replacing where it sat; remove_board_position forgets it.
    [[nodiscard]] Status put_board_position(std::string_view node_key, double x, double y);
    [[nodiscard]] Status remove_board_position(std::string_view node_key);
    // The node's note (trimmed), replacing its text; a note keeps its first creation time.
    [[nodiscard]] Status put_board_note(std::string_view node_key, std::string_view text,
                                        int64_t created_at);
    // The link's label (trimmed); whether a link has the id (an unknown id changes nothing).
    [[nodiscard]] Result<bool> set_board_link_label(int64_t id, std::string_view label);
    // An unknown id deletes nothing and is no error.
    [[nodiscard]] Status remove_board_link(int64_t id);
    [[nodiscard]] Result<std::vector<BoardPosition>> board_positions();
    // Links by id; notes oldest first.
    [[nodiscard]] Result<std::vector<BoardLink>> board_links();
    [[nodiscard]] Result<std::vector<BoardNote>> board_notes();

    // Kept memories started at `since` or later, newest first, merged into sessions, at most
    // `limit` cards, each with the entities of all its memories.
    [[nodiscard]] Result<std::vector<BoardMemory>> board_memories(int64_t since, uint32_t limit);
};

}  // namespace kv::store
