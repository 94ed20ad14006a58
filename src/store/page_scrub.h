// Clearing what a page of the database file no longer uses: the bytes SQLite leaves behind
// when it rewrites a page. secure_delete zeroes a deleted cell and a freed page, but a page
// rebuilt by a b-tree balance keeps stale copies of moved cells in the gap between its
// cell-pointer array and its cell content, the freeblocks of a file written without
// secure_delete keep old cells, and so do the free pages of such a file. These functions work
// on one page's plain bytes (as sqlite_dbpage reads them); pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::store {

// Zeroes, in a b-tree page, the gap between the cell pointers and the cell content and the
// body of every freeblock (its 4-byte link and size stay). `header_at` is 100 for page 1, else
// 0; `usable` the page size less the reserved bytes. A page that is no b-tree page, or whose
// header does not add up, is left as it is. True when a byte changed.
bool clear_btree_page(std::string& page, size_t header_at, size_t usable);

// Zeroes a free-list trunk page after its `leaves` leaf numbers; true when a byte changed.
bool clear_trunk_page(std::string& page, size_t usable);

// Zeroes a free-list leaf page whole; true when a byte changed.
bool clear_free_page(std::string& page);

// A big-endian number of the page at `at` (2 or 4 bytes).
[[nodiscard]] uint32_t page_u16(const std::string& page, size_t at);
[[nodiscard]] uint32_t page_u32(const std::string& page, size_t at);

}  // namespace kv::store
