// Finding a term in stored texts without regard to case: the plain containment and replacement
// that the knowledge records share (contains_ci, replace_ci), and the matcher with which
// forgetting a term selects its rows and rewrites them (TermMatcher, and the SQL functions that
// put it into statements). Pure; safe from any thread, no lock, except where a function says
// it runs inside a statement.
//
// Case is ignored for every letter, by Unicode simple case folding (base::fold_case): «émile»
// finds «ÉMILE», «anna» finds «ANNA». Each character folds to exactly one character, so a match
// in the folded text covers whole characters of the text as written and is replaced there,
// whatever the other characters of the text are («İzmir trip with Anna» loses «Anna»). Every
// other character matches only itself: no accents dropped, no wildcards («50%» is the three
// characters 5, 0 and %; «a_b» never matches «axb»).
//
// Ill-formed UTF-8 in a text never stops a match: each ill-formed sequence is one U+FFFD,
// which matches only itself and is copied through unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/db.h"

namespace kv::store {

// Whether the term occurs in the text, case ignored, anywhere (also inside a word). The empty
// term occurs in every text.
[[nodiscard]] bool contains_ci(std::string_view text, std::string_view term);

// The text with every occurrence of the term, case ignored, anywhere, replaced by
// `replacement`; matches are found left to right and never overlap, and every other character
// keeps its own case. The empty term leaves the text as it is.
[[nodiscard]] std::string replace_ci(std::string_view text, std::string_view term,
                                     std::string_view replacement);

// One term, folded once, matched in many texts.
//
// As a whole word (Edges::Words), the term matches only where a letter or digit at its edge
// has no letter or digit beside it in the text: forgetting «Ann» spares «Joanne», «AI» spares
// «email», «50%» spares «150%» (its % edge is no letter, so «50%off» still matches). Matches
// never overlap, for finding and replacing alike.
class TermMatcher {
  public:
    enum class Edges { Anywhere, Words };

    TermMatcher(std::string_view term, Edges edges);

    // True when the term is empty: it then matches nowhere (and a replacement changes nothing).
    [[nodiscard]] bool empty() const { return folded_.empty(); }

    [[nodiscard]] bool found_in(std::string_view text) const;
    [[nodiscard]] std::string replaced_in(std::string_view text,
                                          std::string_view replacement) const;

    // Whether the text may hold a match: false only when it surely holds none (a quick look at
    // its bytes). JSON texts may spell a letter as \u escape, which this look does not read, so
    // `json` turns it off for texts with such an escape.
    [[nodiscard]] bool may_be_in(std::string_view text, bool json = false) const;

  private:
    template <class OnMatch>
    void for_each_match(std::string_view text, OnMatch&& on_match) const;
    [[nodiscard]] bool holds_ascii_run(std::string_view text) const;

    std::u32string folded_;
    bool word_start_ = false;  // the term begins with a letter or digit that must start a word
    bool word_end_ = false;    // the term ends with one that must end a word
    // The longest run of ASCII characters of the folded term: every match holds it, byte for
    // byte once ASCII letters are folded, unless the text spells a k or an s of it with the
    // Kelvin sign or the long s (the only other characters that fold into ASCII).
    std::string ascii_run_;
    bool run_holds_k_or_s_ = false;
    std::array<size_t, 256> run_shift_{};  // Horspool's shift by the byte at the window's end
};

// The SQL functions of TermMatcher with Edges::Words, the term their second argument:
// mentions_term(text, term) for a text, list_mentions_term(list, term) for a JSON list of
// texts (any entry; a text that is no such list is matched as it is written), and
// json_mentions_term(json, term) for any JSON text (any string value at any depth; keys are
// not looked at; a text that is no JSON is matched as written). NULL is no mention; a value of
// another type is read as its text. The term is folded once per statement, not per row.
// Registered on the store's connection by Store::open; called under the Store lock.
[[nodiscard]] Status register_term_functions(Connection& db);

}  // namespace kv::store
