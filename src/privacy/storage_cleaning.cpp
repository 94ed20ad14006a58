#include "privacy/storage_cleaning.h"

#include <algorithm>

#include "base/text_lines.h"
#include "sensitive/card_numbers.h"
#include "sensitive/redact.h"
#include "sensitive/scan_text.h"

namespace kv::privacy {
namespace {

using sensitive::scan::is_ascii_alnum;
using sensitive::scan::is_ascii_digit;

bool is_local_char(char c) {
    return is_ascii_alnum(c) || std::string_view("._%+-").find(c) != std::string_view::npos;
}
bool is_domain_char(char c) {
    return is_ascii_alnum(c) || c == '.' || c == '-';
}
bool is_phone_separator(char c) {
    return c == ' ' || c == '(' || c == ')' || c == '-';
}

std::string redact_emails_in_line(std::string_view line) {
    std::string out;
    while (auto found = find_email(line)) {
        out.append(line.substr(0, found->first));
        out += sensitive::kEmailMarker;
        line.remove_prefix(found->second);
    }
    out.append(line);
    return out;
}

std::string redact_phone_numbers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        const bool opens = is_ascii_digit(c) || ((c == '(' || c == '+') && at + 1 < text.size() &&
                                                 is_ascii_digit(text[at + 1]));
        const bool free_before = at == 0 || !(is_ascii_alnum(text[at - 1]) || text[at - 1] == '+' ||
                                              text[at - 1] == ',' || text[at - 1] == '.');
        if (!opens || !free_before) {
            // Nothing can start before the next digit, "(" or "+".
            const std::size_t next =
                std::min(text.find_first_of("0123456789(+", at + 1), text.size());
            out.append(text.substr(at, next - at));
            at = next;
            continue;
        }
        std::size_t pos = is_ascii_digit(c) ? at : at + 1;
        std::size_t digits = 0;
        std::size_t end = pos;  // just past the last digit
        for (;;) {
            while (pos < text.size() && is_ascii_digit(text[pos])) ++pos, ++digits;
            end = pos;
            std::size_t gap = 0;
            while (pos + gap < text.size() && gap < 2 && is_phone_separator(text[pos + gap])) ++gap;
            if (gap == 0 || pos + gap >= text.size() || !is_ascii_digit(text[pos + gap])) break;
            pos += gap;
        }
        const bool ends_cleanly =
            end == text.size() ||
            (!is_ascii_alnum(text[end]) &&
             !(text[end] == '.' && end + 1 < text.size() && is_ascii_digit(text[end + 1])));
        if (digits >= 10 && digits <= 13 && ends_cleanly) {
            out += sensitive::kPhoneMarker;
        } else {
            out.append(text.substr(at, end - at));
        }
        at = end;
    }
    return out;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> find_email(std::string_view text) {
    for (std::size_t at = text.find('@'); at != std::string_view::npos;
         at = text.find('@', at + 1)) {
        std::size_t start = at;
        while (start > 0 && is_local_char(text[start - 1])) --start;
        std::size_t end = at + 1;
        while (end < text.size() && is_domain_char(text[end])) ++end;
        // "Write to ann@example.com." ends a sentence: the full stop is not the domain's.
        while (end > at + 1 && text[end - 1] == '.') --end;
        const std::string_view domain = text.substr(at + 1, end - at - 1);
        if (start < at && domain.find('.') != std::string_view::npos) return std::pair{start, end};
    }
    return std::nullopt;
}

std::string redact_card_numbers(std::string_view text) {
    bool found = false;
    return sensitive::replace_card_numbers(text, found);
}

std::string redact_contacts(std::string_view text) {
    std::string emails;
    bool first = true;
    for (std::string_view line : base::cut_at_line_feeds(text)) {
        if (!first) emails += '\n';
        first = false;
        emails += redact_emails_in_line(line);
    }
    return redact_phone_numbers(emails);
}

std::string clean_for_storage(std::string_view text, bool redact_contacts_too) {
    std::string cleaned = sensitive::redact(redact_card_numbers(text)).text;
    return redact_contacts_too ? redact_contacts(cleaned) : cleaned;
}

}  // namespace kv::privacy
