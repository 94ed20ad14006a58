// The organisation's announcements that are to be raised on this computer: those of level
// "important" or "must_read" in the extras (settings row `org_extras`) whose id is not yet in
// the settings row `org_raised` (the ids raised, oldest first). The caller holds the Store
// lock. Never fails: unreadable rows count as empty, a failed write is ignored.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"

namespace kv::sync {

inline constexpr std::string_view kRaisedKey = "org_raised";
// org_raised keeps the newest this many ids, and every id the extras still list.
inline constexpr size_t kRaisedKept = 200;

struct Announcement {
    std::string id;
    std::string title;
    std::string body;
    std::string level;  // "important" or "must_read"
    bool operator==(const Announcement&) const = default;
};

// The announcements not raised before, in the extras' order; org_raised gains their ids.
[[nodiscard]] std::vector<Announcement> take_new_announcements(store::Store& store);

}  // namespace kv::sync
