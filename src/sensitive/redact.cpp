#include "sensitive/redact.h"

#include <algorithm>
#include <array>

#include "base/text_lines.h"
#include "base/unicode.h"
#include "base/word_pieces.h"
#include "sensitive/address_parts.h"
#include "sensitive/card_numbers.h"
#include "sensitive/keys.h"
#include "sensitive/one_time_codes.h"
#include "sensitive/phrases.h"
#include "sensitive/scan_text.h"
#include "sensitive/word_tables.h"

namespace kv::sensitive {
namespace {

constexpr std::string_view kBeginBoundary = "-----BEGIN";
constexpr std::string_view kEndBoundary = "-----END";
constexpr std::string_view kFiveHyphens = "-----";

class Kinds {
  public:
    explicit Kinds(std::vector<SecretKind>& list) : list_(list) {}
    void add(SecretKind kind) {
        if (std::ranges::find(list_, kind) == list_.end()) list_.push_back(kind);
    }

  private:
    std::vector<SecretKind>& list_;
};

// Countdowns that carry from one line to the next (both start at 0 for every text).
struct LineContext {
    int code_lines_left = 0;      // lines after a code keyword that may hold a bare code
    int recovery_lines_left = 0;  // lines of a recovery-code list still open
};

std::string redact_private_keys(std::string_view text, Kinds& kinds) {
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t begin = text.find(kBeginBoundary, from);
        if (begin == std::string_view::npos) {
            out.append(text.substr(from));
            return out;
        }
        std::size_t line_end = text.find('\n', begin);
        if (line_end == std::string_view::npos) line_end = text.size();
        if (text.substr(begin, line_end - begin).find("PRIVATE KEY") == std::string_view::npos) {
            out.append(text.substr(from, line_end - from));
            from = line_end;
            continue;
        }
        out.append(text.substr(from, begin - from));
        out += secret_marker(SecretKind::PrivateKey);
        kinds.add(SecretKind::PrivateKey);
        // A block without its end boundary takes the rest of the text with it.
        const std::size_t end = text.find(kEndBoundary, begin);
        if (end == std::string_view::npos) return out;
        const std::size_t closing = text.find(kFiveHyphens, end + kEndBoundary.size());
        if (closing == std::string_view::npos) return out;
        from = closing + kFiveHyphens.size();
    }
}

std::string redact_codes(std::string_view line, std::string_view lower, LineContext& context,
                         Kinds& kinds) {
    const bool keyword = has_code_keyword(lower);
    const bool code_line = keyword || (context.code_lines_left > 0 && code_line_hint(line));
    std::vector<CodeSpan> taken;
    for (const CodeSpan& span : code_candidates(line)) {
        if (is_ordinary_number(line, span)) continue;
        if (code_line || near_code_word(line, span)) taken.push_back(span);
    }
    if (keyword) {
        const auto words = base::lower_words(lower);
        const bool ordinary = std::ranges::any_of(
            words, [](const std::string& w) { return scan::in_table(w, tables::kOrdinaryWords); });
        context.code_lines_left = ordinary ? 0 : 3;
    } else if (context.code_lines_left > 0) {
        --context.code_lines_left;
    }
    if (taken.empty()) return std::string(line);
    kinds.add(SecretKind::OneTimeCode);
    return replace_code_spans(line, taken);
}

// `line` is the line as the code step left it; `original` as it was before any step.
std::string redact_recovery_codes(std::string_view line, std::string_view original,
                                  std::string_view lower, LineContext& context, Kinds& kinds) {
    const bool phrase = scan::contains_any(lower, tables::kRecoveryPhrases);
    std::string out(line);
    if (phrase || (context.recovery_lines_left > 0 && code_line_hint(line))) {
        out.clear();
        bool replaced = false;
        auto is_token_char = [](char c) { return scan::is_ascii_alnum(c) || c == '-'; };
        for (std::size_t at = 0; at < line.size();) {
            if (!is_token_char(line[at])) {
                out += line[at++];
                continue;
            }
            std::size_t end = at;
            while (end < line.size() && is_token_char(line[end])) ++end;
            const std::string_view token = line.substr(at, end - at);
            const bool year = token.size() == 4 && scan::ascii_digit_count(token) == 4 &&
                              (token.starts_with("19") || token.starts_with("20"));
            if (token.size() >= 4 && token.size() <= 24 && scan::ascii_digit_count(token) > 0 &&
                !year) {
                out += secret_marker(SecretKind::RecoveryCodes);
                replaced = true;
            } else {
                out.append(token);
            }
            at = end;
        }
        if (replaced) kinds.add(SecretKind::RecoveryCodes);
        context.recovery_lines_left = 16;
    }
    if (!phrase && !code_line_hint(original))
        context.recovery_lines_left = std::max(0, context.recovery_lines_left - 4);
    return out;
}

bool only_masking(std::string_view value) {
    for (std::size_t pos = 0; pos < value.size();) {
        const char32_t c = base::next_char(value, pos);
        if (c != U'*' && c != U'\u2022' && c != U'.') return false;
    }
    return true;
}

// Whether a marker of the scanner's stands in the text (whole, or its first word).
bool holds_marker(std::string_view text) {
    return text.find("[code]") != std::string_view::npos ||
           text.find("[redacted") != std::string_view::npos;
}

// The labels are ASCII, so they are looked up in the line with only A-Z folded: byte positions
// stay those of the line even where full case mapping would change its length (a line with
// "İ" or "ẞ" in it still has its password found).
//
// After each password taken, the rest of the line is read again the same way: each label's
// first place in the rest, in the table's order, the first that holds a value wins. The places
// of every label are found once, and each rest only moves on past them, so a line of a million
// "pin: 1234" is read once, without a call per password.
std::string redact_passwords(std::string_view line, Kinds& kinds) {
    const std::string lower = scan::ascii_lower(line);
    constexpr std::size_t kLabels = tables::kPasswordLabels.size();
    std::array<std::size_t, kLabels> next{};  // each label's first place at or after `from`
    for (std::size_t i = 0; i < kLabels; ++i) next[i] = lower.find(tables::kPasswordLabels[i]);
    std::string out;
    std::size_t from = 0;  // where the rest begins; what is before it is in `out`
    for (;;) {
        bool taken = false;
        for (std::size_t i = 0; i < kLabels && !taken; ++i) {
            const std::string_view label = tables::kPasswordLabels[i];
            if (next[i] != std::string::npos && next[i] < from) next[i] = lower.find(label, from);
            const std::size_t at = next[i];
            if (at == std::string::npos) continue;
            // The rest is read as a line of its own: its first byte follows nothing.
            if (at > from && scan::is_ascii_alnum(line[at - 1])) continue;
            std::size_t start = at + label.size();
            while (start < line.size() &&
                   std::string_view(" \"':=").find(line[start]) != std::string_view::npos)
                ++start;
            std::size_t end = start;
            while (end < line.size()) {
                std::size_t after = end;
                const char32_t c = base::next_char(line, after);
                if (base::is_white_space(c) || c == U'"' || c == U'\'') break;
                end = after;
            }
            const std::string_view value = line.substr(start, end - start);
            // A value that ends like a label is the next label ("pin: password: …"): once the
            // password after it is a marker, a second cleaning must not take the label instead.
            // A value holding "://" is an address, and one holding a marker an address's value,
            // both cleaned by the address step: cut whole, their remains would read
            // differently the second time.
            const std::string_view after_label =
                line.substr(at + label.size(), end - at - label.size());
            if (base::char_count(value) < 4 || value.starts_with('[') || only_masking(value) ||
                value.ends_with(':') || after_label.find("://") != std::string_view::npos ||
                holds_marker(value))
                continue;
            kinds.add(SecretKind::Password);
            out.append(line.substr(from, start - from));
            out += secret_marker(SecretKind::Password);
            from = end;
            taken = true;
        }
        if (!taken) break;
    }
    out.append(line.substr(from));
    return out;
}

bool is_token_word(std::string_view word) {
    return std::ranges::any_of(tables::kTokenWords,
                               [&](std::string_view t) { return scan::ascii_iequal(word, t); });
}

bool is_token_value(std::string_view value) {
    return value.size() > 15 && std::ranges::all_of(value, [](char c) {
               return scan::is_ascii_alnum(c) ||
                      std::string_view("+-./=_").find(c) != std::string_view::npos;
           });
}

std::string redact_keys(std::string_view line, Kinds& kinds) {
    // Split at single spaces, so that runs of spaces survive as empty words.
    std::string out;
    std::string_view previous;
    std::size_t from = 0;
    for (bool first = true;; first = false) {
        const std::size_t space = line.find(' ', from);
        const std::string_view word =
            line.substr(from, space == std::string_view::npos ? line.npos : space - from);
        if (!first) out += ' ';

        std::string_view key_part;
        std::string_view value = word;
        if (const std::size_t split = word.find_first_of(":="); split != std::string_view::npos) {
            if (!word.substr(split + 1).starts_with("//")) {
                key_part = word.substr(0, split + 1);
                value = word.substr(split + 1);
            }
        }
        const std::string_view marker = secret_marker(SecretKind::KeyOrToken);
        if (looks_like_key(value) || (is_token_word(previous) && is_token_value(value))) {
            out.append(key_part);
            out += marker;
            kinds.add(SecretKind::KeyOrToken);
        } else if (looks_like_key(word)) {
            out += marker;
            kinds.add(SecretKind::KeyOrToken);
        } else {
            out.append(word);
        }
        previous = word;
        if (space == std::string_view::npos) break;
        from = space + 1;
    }
    return out;
}

// Addresses first: their values are judged with their parameters' names, which the rules
// after them do not know of (a key word holding "://" is never taken for a key).
// A line read below the last address level (a value of a value) keeps its addresses as they are.
std::string redact_line(std::string_view as_read, LineContext& context, Kinds& kinds, int level) {
    std::vector<SecretKind> address_kinds;
    const std::string original = level < kAddressLevels
                                     ? clean_addresses_in_line(as_read, address_kinds, level)
                                     : std::string(as_read);
    for (SecretKind kind : address_kinds) kinds.add(kind);
    const std::string lower = base::to_lower(original);
    std::string line = redact_codes(original, lower, context, kinds);
    line = redact_recovery_codes(line, original, lower, context, kinds);
    line = redact_passwords(line, kinds);
    line = redact_keys(line, kinds);
    bool card = false;
    line = replace_card_numbers(line, card);
    if (card) kinds.add(SecretKind::CardNumber);
    return line;
}

// Whether some word (cut at single spaces, as the key rule cuts) is 16 bytes or longer: no
// key or token is shorter.
bool has_long_word(std::string_view line) {
    std::size_t run = 0;
    for (char c : line) {
        run = c == ' ' ? 0 : run + 1;
        if (run >= 16) return true;
    }
    return false;
}

// Whether a run of digits begins where a code may begin (not after a letter, digit, "," or
// ".") and has three digits or more: every code candidate starts with one (a lone run has 4
// to 8 digits, a joined one at least 3 before its space or hyphen; "A-123456" has 4 after
// its hyphen).
bool has_code_start(std::string_view line) {
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (!scan::is_ascii_digit(line[at])) continue;
        const bool free = at == 0 || (!scan::is_ascii_alnum(line[at - 1]) && line[at - 1] != ',' &&
                                      line[at - 1] != '.');
        std::size_t end = at;
        while (end < line.size() && scan::is_ascii_digit(line[end])) ++end;
        if (free && end - at >= 3) return true;
        at = end;
    }
    return false;
}

// Whether 13 digits follow one another, single spaces or hyphens between them allowed: the
// shortest card number.
bool has_card_run(std::string_view line) {
    std::size_t digits = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (scan::is_ascii_digit(c)) {
            if (++digits >= 13) return true;
        } else if (!(digits > 0 && (c == ' ' || c == '-') && at + 1 < line.size() &&
                     scan::is_ascii_digit(line[at + 1]))) {
            digits = 0;
        }
    }
    return false;
}

// Whether a password label occurs, A-Z folded (each label begins with "p").
bool has_password_label(std::string_view line) {
    for (std::size_t at = line.find_first_of("pP"); at != std::string_view::npos;
         at = line.find_first_of("pP", at + 1)) {
        for (std::string_view label : tables::kPasswordLabels) {
            if (line.size() - at < label.size()) continue;
            if (scan::ascii_lower(line.substr(at, label.size())) == label) return true;
        }
    }
    return false;
}

// Whether a code rule could take a number of an ASCII line outside a code line: only next to
// code wording ("... is your code", after an entry word), so one of those words must be there.
bool has_code_wording(std::string_view line) {
    if (!std::ranges::all_of(line, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
    const std::string lower = scan::ascii_lower(line);
    if (lower.find("your") != std::string::npos) return true;
    return std::ranges::any_of(tables::kEntryWords, [&](std::string_view w) {
        return lower.find(w) != std::string::npos;
    });
}

// A line that no rule changes and that starts no countdown, when both countdowns are at 0 (the
// private keys are gone before lines are looked at): no code keyword and no recovery phrase,
// no digits shaped like the start of a code beside code wording or like a card number, no
// password label, no word long enough for a key, no address. Each test is a condition without which
// its rule never fires, so a quiet line goes through the rules unchanged and leaves the countdowns
// at 0.
bool quiet_line(std::string_view line) {
    // An address's values: with a scheme, or a host name before a query or a fragment.
    if (line.find("://") != std::string_view::npos || has_schemeless_query(line)) return false;
    if (has_long_word(line) || has_card_run(line) || has_password_label(line)) return false;
    if (has_code_start(line) && has_code_wording(line)) return false;
    const std::string lower = lower_text(line);
    return !has_code_keyword(lower) && !scan::contains_any(lower, tables::kRecoveryPhrases);
}

Redaction redact_lines(std::string_view text, bool skip_quiet, int level) {
    Redaction result;
    Kinds kinds(result.kinds);
    const std::string unkeyed = redact_private_keys(text, kinds);
    LineContext context;
    bool first = true;
    for (std::string_view line : base::cut_at_line_feeds(unkeyed)) {
        if (!first) result.text += '\n';
        first = false;
        if (skip_quiet && context.code_lines_left == 0 && context.recovery_lines_left == 0 &&
            quiet_line(line)) {
            result.text += line;
            continue;
        }
        result.text += redact_line(line, context, kinds, level);
    }
    return result;
}

}  // namespace

bool Redaction::found(SecretKind kind) const {
    return std::ranges::find(kinds, kind) != kinds.end();
}

Redaction redact(std::string_view text) {
    return redact_lines(text, true, 0);
}

Redaction redact_at_level(std::string_view text, int level) {
    return redact_lines(text, true, level);
}

Redaction redact_every_line(std::string_view text) {
    return redact_lines(text, false, 0);
}

bool contains_secret(std::string_view text) {
    // When the scanner finds nothing, it found no code either: only the wording test is left.
    if (!redact(text).kinds.empty()) return true;
    return announces_code(lower_text(text));
}

}  // namespace kv::sensitive
