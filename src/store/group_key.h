// The group key of an activity: memories of one web page, document or window share it. The
// memory store gives it to every new memory and the migrations back-fill it for memories stored
// without one, so both must agree for the same activity. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::store {

// For an http… or file: address: the address before its first '?', without trailing '/',
// lower-cased; an in-page route (a fragment holding '/') is kept after '#', up to its own '?',
// in its own case. For any other activity: the lower-cased program name, '|' and the trimmed,
// lower-cased window title. Never empty.
[[nodiscard]] std::string group_key(std::string_view app_name, std::string_view window_title,
                                    std::optional<std::string_view> url);

}  // namespace kv::store
