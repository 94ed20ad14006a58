#include "sensitive/card_numbers.h"

#include <algorithm>

#include "sensitive/scan_text.h"

namespace kv::sensitive {

bool passes_luhn(std::string_view digits) {
    int total = 0;
    bool doubled = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = *it - '0';
        if (doubled) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        total += d;
        doubled = !doubled;
    }
    return total % 10 == 0;
}

std::string replace_card_numbers(std::string_view text, bool& found) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (!scan::is_ascii_digit(text[at])) {
            const std::size_t digit = std::min(text.find_first_of("0123456789", at), text.size());
            out.append(text.substr(at, digit - at));
            at = digit;
            continue;
        }
        std::string digits;
        std::size_t last = at;  // the run's last digit
        for (std::size_t i = at; i < text.size(); ++i) {
            if (scan::is_ascii_digit(text[i])) {
                digits += text[i];
                last = i;
            } else if ((text[i] != ' ' && text[i] != '-') || i + 1 >= text.size() ||
                       !scan::is_ascii_digit(text[i + 1])) {
                break;
            }
        }
        if (digits.size() >= 13 && digits.size() <= 19 && passes_luhn(digits)) {
            out += "[redacted card]";
            found = true;
        } else {
            out.append(text.substr(at, last + 1 - at));
        }
        at = last + 1;
    }
    return out;
}

}  // namespace kv::sensitive
