#include "store/page_scrub.h"

#include <algorithm>

namespace kv::store {
namespace {

// Zeroes [from, to) of `page`; true when a byte there was not zero.
bool zero(std::string& page, size_t from, size_t to) {
    if (from >= to || to > page.size()) return false;
    const auto begin = page.begin() + static_cast<std::ptrdiff_t>(from);
    const auto end = page.begin() + static_cast<std::ptrdiff_t>(to);
    if (std::all_of(begin, end, [](char c) { return c == 0; })) return false;
    std::fill(begin, end, '\0');
    return true;
}

}  // namespace

uint32_t page_u16(const std::string& page, size_t at) {
    if (at + 2 > page.size()) return 0;
    return (uint32_t{static_cast<uint8_t>(page[at])} << 8) | static_cast<uint8_t>(page[at + 1]);
}

uint32_t page_u32(const std::string& page, size_t at) {
    if (at + 4 > page.size()) return 0;
    return (page_u16(page, at) << 16) | page_u16(page, at + 2);
}

bool clear_btree_page(std::string& page, size_t header_at, size_t usable) {
    if (usable > page.size() || header_at + 12 > usable) return false;
    const auto type = static_cast<uint8_t>(page[header_at]);
    const bool interior = type == 2 || type == 5;
    if (!interior && type != 10 && type != 13) return false;
    const size_t cells = page_u16(page, header_at + 3);
    size_t content = page_u16(page, header_at + 5);
    if (content == 0) content = 65'536;
    const size_t pointers_end = header_at + (interior ? 12 : 8) + 2 * cells;
    // A header that does not add up is not ours to judge: the integrity check reports it.
    if (pointers_end > content || content > usable) return false;
    bool changed = zero(page, pointers_end, content);
    // The freeblocks run in ascending order inside the content area; each holds its link
    // (2 bytes) and its size (2 bytes), then what the freed cell held. The order bounds the
    // walk by the page's size.
    size_t block = page_u16(page, header_at + 1);
    size_t floor = content;
    while (block != 0) {
        if (block < floor || block + 4 > usable) break;
        const size_t size = page_u16(page, block + 2);
        if (size < 4 || block + size > usable) break;
        changed = zero(page, block + 4, block + size) || changed;
        const size_t next = page_u16(page, block);
        if (next != 0 && next < block + size) break;
        floor = block + size;
        block = next;
    }
    return changed;
}

bool clear_trunk_page(std::string& page, size_t usable) {
    if (usable > page.size() || usable < 8) return false;
    const size_t leaves = page_u32(page, 4);
    if (leaves > (usable - 8) / 4) return false;
    return zero(page, 8 + 4 * leaves, usable);
}

bool clear_free_page(std::string& page) {
    return zero(page, 0, page.size());
}

}  // namespace kv::store
