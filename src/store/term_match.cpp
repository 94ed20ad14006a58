#include "store/term_match.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/unicode.h"
#include "json/record.h"
#include "store/json_strings.h"

namespace kv::store {
namespace {

// A text folded character by character, with the byte offset at which each character of the
// text begins (and one more: the end).
struct FoldedText {
    std::u32string chars;
    std::vector<size_t> offsets;
};

void fold_into(std::string_view text, FoldedText& out) {
    out.chars.clear();
    out.offsets.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        out.offsets.push_back(pos);
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            out.chars.push_back(base::fold_case(byte));
            ++pos;
        } else {
            out.chars.push_back(base::fold_case(base::next_char(text, pos)));
        }
    }
    out.offsets.push_back(text.size());
}

// The scratch buffer of the calling thread: the SQL functions fold one text per row.
FoldedText& scratch() {
    thread_local FoldedText text;
    return text;
}

char ascii_fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

TermMatcher::TermMatcher(std::string_view term, Edges edges) {
    FoldedText folded;
    fold_into(term, folded);
    folded_ = std::move(folded.chars);
    if (folded_.empty()) return;
    if (edges == Edges::Words) {
        word_start_ = base::is_letter_or_digit(folded_.front());
        word_end_ = base::is_letter_or_digit(folded_.back());
    }
    // The longest run of ASCII characters (the first of equal ones).
    size_t best_start = 0, best_length = 0;
    for (size_t i = 0; i < folded_.size();) {
        if (folded_[i] >= 0x80) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < folded_.size() && folded_[j] < 0x80) ++j;
        if (j - i > best_length) best_start = i, best_length = j - i;
        i = j;
    }
    for (size_t i = best_start; i < best_start + best_length; ++i) {
        const char c = static_cast<char>(folded_[i]);
        ascii_run_ += c;
        run_holds_k_or_s_ = run_holds_k_or_s_ || c == 'k' || c == 's';
    }
    // Horspool's shifts for the run, both cases of a letter alike.
    const size_t m = ascii_run_.size();
    run_shift_.fill(m);
    for (size_t i = 0; i + 1 < m; ++i) {
        const char c = ascii_run_[i];
        run_shift_[static_cast<unsigned char>(c)] = m - 1 - i;
        if (c >= 'a' && c <= 'z') run_shift_[static_cast<unsigned char>(c - 'a' + 'A')] = m - 1 - i;
    }
}

bool TermMatcher::holds_ascii_run(std::string_view text) const {
    const size_t m = ascii_run_.size(), n = text.size();
    for (size_t at = 0; at + m <= n;) {
        size_t j = m;
        while (j > 0 && ascii_fold(text[at + j - 1]) == ascii_run_[j - 1]) --j;
        if (j == 0) return true;
        at += run_shift_[static_cast<unsigned char>(text[at + m - 1])];
    }
    return false;
}

bool TermMatcher::may_be_in(std::string_view text, bool json) const {
    if (folded_.empty() || text.size() < ascii_run_.size()) return false;
    if (ascii_run_.empty() || holds_ascii_run(text)) return true;
    // The text lacks the run as ASCII; it may still spell it another way.
    if (run_holds_k_or_s_ &&
        (text.find("\xE2\x84\xAA") != std::string_view::npos ||  // the Kelvin sign
         text.find("\xC5\xBF") != std::string_view::npos))       // the long s
        return true;
    return json && text.find("\\u") != std::string_view::npos;
}

template <class OnMatch>
void TermMatcher::for_each_match(std::string_view text, OnMatch&& on_match) const {
    FoldedText& folded = scratch();
    fold_into(text, folded);
    const std::u32string& chars = folded.chars;
    const size_t n = chars.size(), m = folded_.size();
    for (size_t i = 0; i + m <= n;) {
        const bool match = std::equal(folded_.begin(), folded_.end(),
                                      chars.begin() + static_cast<std::ptrdiff_t>(i)) &&
                           !(word_start_ && i > 0 && base::is_letter_or_digit(chars[i - 1])) &&
                           !(word_end_ && i + m < n && base::is_letter_or_digit(chars[i + m]));
        if (!match) {
            ++i;
            continue;
        }
        if (on_match(folded.offsets[i], folded.offsets[i + m])) return;
        i += m;
    }
}

bool TermMatcher::found_in(std::string_view text) const {
    if (!may_be_in(text)) return false;
    bool found = false;
    for_each_match(text, [&](size_t, size_t) { return found = true; });
    return found;
}

std::string TermMatcher::replaced_in(std::string_view text, std::string_view replacement) const {
    if (!may_be_in(text)) return std::string(text);
    std::string out;
    size_t copied = 0;
    for_each_match(text, [&](size_t begin, size_t end) {
        out.append(text.substr(copied, begin - copied));
        out.append(replacement);
        copied = end;
        return false;
    });
    out.append(text.substr(copied));
    return out;
}

bool contains_ci(std::string_view text, std::string_view term) {
    if (term.empty()) return true;
    return TermMatcher(term, TermMatcher::Edges::Anywhere).found_in(text);
}

std::string replace_ci(std::string_view text, std::string_view term, std::string_view replacement) {
    return TermMatcher(term, TermMatcher::Edges::Anywhere).replaced_in(text, replacement);
}

namespace {

enum class Shape { Text, List, Json };

// The matcher of the statement's term, kept with the statement as long as the term is the same.
const TermMatcher* matcher_of(sqlite3_context* context, sqlite3_value* term) {
    if (auto* kept = static_cast<const TermMatcher*>(sqlite3_get_auxdata(context, 1))) return kept;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(term));
    const std::string_view view(text ? text : "", static_cast<size_t>(sqlite3_value_bytes(term)));
    auto* made = new TermMatcher(view, TermMatcher::Edges::Words);
    sqlite3_set_auxdata(context, 1, made, [](void* p) { delete static_cast<TermMatcher*>(p); });
    // SQLite may have dropped it at once (and deleted it); ask again, and fold anew if so.
    if (auto* kept = static_cast<const TermMatcher*>(sqlite3_get_auxdata(context, 1))) return kept;
    return nullptr;
}

bool mentioned(const TermMatcher& matcher, std::string_view value, Shape shape) {
    switch (shape) {
        case Shape::Text:
            return matcher.found_in(value);
        case Shape::List: {
            if (!matcher.may_be_in(value, true)) return false;
            auto list = json::from_text<std::vector<std::string>>(value);
            if (!list) return matcher.found_in(value);
            return std::ranges::any_of(
                *list, [&](const std::string& entry) { return matcher.found_in(entry); });
        }
        case Shape::Json: {
            if (!matcher.may_be_in(value, true)) return false;
            auto found =
                any_json_string(value, [&](const std::string& s) { return matcher.found_in(s); });
            return found ? *found : matcher.found_in(value);
        }
    }
    return false;
}

template <Shape shape>
void mentions_sql(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    const std::string_view value(bytes ? bytes : "",
                                 static_cast<size_t>(sqlite3_value_bytes(args[0])));
    if (const TermMatcher* matcher = matcher_of(context, args[1])) {
        sqlite3_result_int(context, mentioned(*matcher, value, shape) ? 1 : 0);
        return;
    }
    const auto* term = reinterpret_cast<const char*>(sqlite3_value_text(args[1]));
    const TermMatcher once(
        std::string_view(term ? term : "", static_cast<size_t>(sqlite3_value_bytes(args[1]))),
        TermMatcher::Edges::Words);
    sqlite3_result_int(context, mentioned(once, value, shape) ? 1 : 0);
}

}  // namespace

Status register_term_functions(Connection& db) {
    struct Function {
        const char* name;
        void (*call)(sqlite3_context*, int, sqlite3_value**);
    };
    const std::array functions{
        Function{"mentions_term", mentions_sql<Shape::Text>},
        Function{"list_mentions_term", mentions_sql<Shape::List>},
        Function{"json_mentions_term", mentions_sql<Shape::Json>},
    };
    for (const Function& f : functions) {
        const int rc =
            sqlite3_create_function_v2(db.handle(), f.name, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                       nullptr, f.call, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail(db.error());
    }
    return ok();
}

}  // namespace kv::store
