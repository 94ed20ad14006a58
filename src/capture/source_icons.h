// The small icon shown beside an activity's program or web site. The lookup tries, in order:
// a process-wide memory cache of the last kMostCachedIcons keys, the favicon databases of the
// Chromium-family browsers in the user's home, a folder of converted program icons in the data
// folder ("icons", one "app-{key}.png" per program), and the program's icon from the desktop's icon
// theme, found through its desktop entry and written into that folder for next time.
//
// Any thread (command tasks). The cache's lock is held only to read or store one entry, never
// during a lookup: two lookups of one key may both run, and the later result stays.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::capture {

// The icons kept in memory, the least recently asked dropped first.
inline constexpr size_t kMostCachedIcons = 256;
// The longest program name or host looked up, in bytes (a file name's limit).
inline constexpr size_t kLongestIconName = 255;

// The app name with ASCII letters lower-cased, ASCII digits kept and every other character
// one '-'.
[[nodiscard]] std::string icon_slug(std::string_view app_name);

// "data:{media type};base64,{bytes}"; the media type comes from the first bytes (PNG, JPEG,
// SVG; anything else counts as PNG).
[[nodiscard]] std::string icon_data_url(std::string_view bytes);

// The icon as a data address, or none; never fails. `host` is a bare host name already. A name
// or host longer than kLongestIconName has none, and nothing is looked up or kept for it.
[[nodiscard]] std::optional<std::string> find_source_icon(std::string_view app_name,
                                                          std::optional<std::string_view> host,
                                                          const std::filesystem::path& data_dir);

}  // namespace kv::capture
