#include "engine/ask_checks.h"

#include <algorithm>
#include <array>

#include "base/text_lines.h"
#include "base/unicode.h"
#include "engine/answer_helpers.h"
#include "engine/answer_lines.h"

namespace kv::engine {
namespace {

constexpr std::array<std::string_view, 9> kRefusalOpenings = {
    "nothing",      "no ",           "none",        "the sources do not", "your memories do not",
    "i don't have", "i do not have", "there is no", "there's no"};

constexpr std::array<std::string_view, 32> kUnitWords = {
    "k",         "%",        "lakh",     "lakhs",    "crore", "crores", "million", "billion",
    "january",   "february", "march",    "april",    "may",   "june",   "july",    "august",
    "september", "october",  "november", "december", "jan",   "feb",    "mar",     "apr",
    "jun",       "jul",      "aug",      "sep",      "sept",  "oct",    "nov",     "dec"};

constexpr std::array<std::string_view, 7> kWeekdays = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

std::string_view trim_set(std::string_view text, std::string_view set) {
    const size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return text.substr(0, 0);
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

void remove_all(std::string& text, std::string_view piece) {
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
        text.erase(at, piece.size());
}

size_t ascii_digits(std::string_view text) {
    return static_cast<size_t>(
        std::ranges::count_if(text, [](char c) { return c >= '0' && c <= '9'; }));
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               auto low = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return low(x) == low(y);
           });
}

// The words of a lower-cased text between characters that are not letters (digits count as
// separators here, so "2monday" still names the day).
std::vector<std::string_view> letter_words(std::string_view lower) {
    return base::cut_at_chars(
        lower, [](char32_t c) { return !base::is_letter_or_digit(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

bool is_refusal(std::string_view answer) {
    const std::string lower = base::to_lower(base::trim(answer));
    return std::ranges::any_of(
        kRefusalOpenings, [&](std::string_view opening) { return lower.starts_with(opening); });
}

std::string drop_excluded_lines(std::string_view answer) {
    std::vector<std::string> kept;
    for (std::string_view line : base::cut_into_lines(answer))
        if (keeps_answer_line(line)) kept.emplace_back(line);
    return joined_lines(kept);
}

std::string drop_bad_citations(std::string_view answer, uint64_t source_count) {
    std::string out;
    size_t at = 0;
    while (at < answer.size()) {
        const size_t open = answer.find('[', at);
        if (open == std::string_view::npos) break;
        const size_t close = answer.find(']', open + 1);
        if (close == std::string_view::npos) break;
        out.append(answer.substr(at, open - at));
        const auto number = citation_number(answer.substr(open + 1, close - open - 1));
        if (!number || (*number >= 1 && *number <= source_count))
            out.append(answer.substr(open, close - open + 1));
        at = close + 1;
    }
    if (at < answer.size()) out.append(answer.substr(at));
    return std::string(base::trim(out));
}

std::string strip_markdown(std::string_view answer) {
    std::string text(answer);
    remove_all(text, "**");
    remove_all(text, "`");
    remove_all(text, "*");
    std::vector<std::string> lines;
    for (std::string_view line : base::cut_into_lines(text)) {
        while (line.starts_with("- ")) line.remove_prefix(2);
        while (line.starts_with("\u2022 ")) line.remove_prefix(std::string_view("\u2022 ").size());
        lines.emplace_back(line);
    }
    return joined_lines(lines);
}

std::set<uint64_t> cited_set(std::string_view answer, uint64_t source_count) {
    std::set<uint64_t> cited;
    for (uint64_t n : cited_numbers(answer))
        if (n >= 1 && n <= source_count) cited.insert(n);
    return cited;
}

void retain_listed_ids(std::vector<AskSource>& sources, const std::set<uint64_t>& cited) {
    std::erase_if(sources, [&](const AskSource& source) { return !cited.contains(source.n); });
}

std::string_view trim_punctuation(std::string_view text) {
    return trim_set(text, ",.;:()[]\"'");
}

std::string_view trim_punctuation_no_brackets(std::string_view text) {
    return trim_set(text, ",.;:()\"'");
}

std::string normalise_separators(std::string_view text) {
    std::string lower = base::to_lower(text);
    remove_all(lower, "\u00A0");
    std::erase_if(lower, [](char c) { return c == ',' || c == ' '; });
    return lower;
}

std::vector<std::string> unsupported_figures(std::string_view answer,
                                             std::string_view sources_text) {
    const std::string sources = normalise_separators(sources_text);
    std::vector<std::string> figures;
    std::vector<std::string> normal_forms;
    const std::vector<std::string_view> words = base::split_white_space(answer);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i].find_first_of("[]") != std::string_view::npos) continue;
        const std::string_view t = trim_punctuation_no_brackets(words[i]);
        if (t.empty() || ascii_digits(t) < 2) continue;
        std::string figure(t);
        if (i + 1 < words.size()) {
            const std::string_view unit = trim_punctuation(words[i + 1]);
            if (std::ranges::find(kUnitWords, base::to_lower(unit)) != kUnitWords.end())
                figure += " " + std::string(unit);
        }
        const std::string normal = normalise_separators(figure);
        if (sources.find(normal) != std::string::npos ||
            sources.find(normalise_separators(t)) != std::string::npos)
            continue;
        if (std::ranges::find(normal_forms, normal) != normal_forms.end()) continue;
        normal_forms.push_back(normal);
        figures.push_back(std::move(figure));
    }

    const std::string lower_answer = base::to_lower(answer);
    const std::string lower_sources = base::to_lower(sources_text);
    const std::vector<std::string_view> answer_words = letter_words(lower_answer);
    for (std::string_view day : kWeekdays) {
        if (std::ranges::find(answer_words, day) == answer_words.end()) continue;
        if (lower_sources.find(day.substr(0, 3)) != std::string::npos)
            continue;  // the name holds them too
        std::string name(day);
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        if (std::ranges::none_of(figures,
                                 [&](const std::string& f) { return iequals_ascii(f, name); }))
            figures.push_back(std::move(name));
    }
    return figures;
}

}  // namespace kv::engine
