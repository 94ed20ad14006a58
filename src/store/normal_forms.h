// The normal forms that the knowledge records store and later look up with plain equality:
// the name form of entities and aliases (column `normalized` of entities, `alias` of
// entity_aliases) and the fact key (column `key` of facts). Every writer and reader must go
// through these functions, or stored rows stop matching. Pure; safe from any thread, no lock.
#pragma once

#include <string>
#include <string_view>

namespace kv::store {

// The text without the marks " ' , . : ; at either end, removed repeatedly from both ends.
// Nothing else goes: marks inside stay, and so does white space uncovered at an end.
[[nodiscard]] std::string_view trim_name_punctuation(std::string_view text);

// The name normal form: white-space runs become one blank and vanish at both ends, the text
// is lower-cased, then trim_name_punctuation. "  Dr.  Anna   SMITH, " gives "dr. anna smith";
// ". Anna" gives " anna" (the blank is not one of the marks).
[[nodiscard]] std::string normalize_name(std::string_view name);

// The fact key: the words of the subject (store::lower_words) joined by blanks, "|", then the
// words of the attribute joined the same way. "Project  Atlas" and "Due-date" give
// "project atlas|due date". A "|" in the input is a separator, so the first "|" of a key
// always splits it back into its two forms.
[[nodiscard]] std::string fact_key(std::string_view subject, std::string_view attribute);

}  // namespace kv::store
