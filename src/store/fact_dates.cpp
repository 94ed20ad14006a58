// The date reader and the upcoming dates of memories' date lists and fact values.
#include "store/fact_dates.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <utility>

#include "base/local_days.h"
#include "base/unicode.h"
#include "store/columns.h"
#include "store/local_day_function.h"
#include "store/memory_card.h"
#include "store/memory_queries.h"
#include "store/store.h"
#include "store/words.h"

namespace kv::store {
namespace {

constexpr int64_t kUpcomingLookbackMs = 10'368'000'000;  // 120 days
constexpr size_t kUpcomingMemoryLimit = 600;
constexpr size_t kUpcomingLimit = 20;

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

bool all_ascii_digits(std::string_view word) {
    return std::ranges::all_of(word, [](char c) { return c >= '0' && c <= '9'; });
}

int64_t integer_or_zero(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return 0;  // "+", "+-5"
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::optional<int64_t> day_start(int64_t year, int64_t month, int64_t day) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || !base::is_valid_date(year, month, day))
        return std::nullopt;
    return local_date_start_ms(year, month, day);
}

}  // namespace

const json::Record<UpcomingDate>& UpcomingDate::json_record() {
    static const std::array fields{
        json::field<&UpcomingDate::when>("when"),
        json::field<&UpcomingDate::label>("label"),
        json::field<&UpcomingDate::title>("title"),
        json::field<&UpcomingDate::activity_id>("activityId"),
        json::field<&UpcomingDate::memory_id>("memoryId"),
        json::field<&UpcomingDate::about>("about"),
    };
    static const json::Record<UpcomingDate> record("UpcomingDate", fields);
    return record;
}

std::vector<int64_t> parse_integers(const std::vector<std::string>& texts) {
    std::vector<int64_t> values;
    values.reserve(texts.size());
    for (const std::string& text : texts) values.push_back(integer_or_zero(text));
    return values;
}

std::optional<int64_t> fact_value_date(std::string_view text, int64_t now) {
    const std::vector<std::string> words = date_words(base::to_lower(base::trim(text)));
    const base::LocalYmd today = base::local_ymd(now);

    if (words.size() == 3 && std::ranges::all_of(words, all_ascii_digits)) {
        const std::vector<int64_t> n = parse_integers(words);
        if (n[0] > 1900) return day_start(n[0], n[1], n[2]);
        if (n[2] > 1900) return day_start(n[2], n[1], n[0]);
        return std::nullopt;
    }

    std::optional<int64_t> month, day, year;
    for (const std::string& word : words) {
        if (word.size() > 2) {
            const auto found = std::ranges::find(kMonths, std::string_view(word).substr(0, 3));
            if (found != kMonths.end()) {
                month = found - kMonths.begin() + 1;  // a later month word wins
                continue;
            }
        }
        if (word.empty() || !all_ascii_digits(word)) continue;
        const int64_t value = integer_or_zero(word);
        if (value >= 1901 && value <= 2199)
            year = value;  // a later year wins
        else if (value >= 1 && value <= 31 && !day)
            day = value;  // the first day wins
    }
    if (!month || !day) return std::nullopt;
    if (!year) {
        // A day-month of yesterday or later in this month stays in this year; one two or more
        // days back, or in an earlier month, is next year's.
        const bool past = *month < today.month || (*month == today.month && *day + 1 < today.day);
        year = today.year + (past ? 1 : 0);
    }
    return day_start(*year, *month, *day);
}

void dedup_upcoming_dates(std::vector<UpcomingDate>& dates) {
    std::set<std::pair<int64_t, std::string>> seen;
    std::erase_if(dates,
                  [&](const UpcomingDate& d) { return !seen.emplace(d.when, d.title).second; });
}

Result<std::vector<UpcomingDate>> FactStore::upcoming_dates(int64_t now, int64_t days) {
    // From the start of today to the start of the local day `days` calendar days ahead.
    const int64_t start = local_day_start_ms(now);
    const int64_t end = local_day_start_after_ms(now, days);
    const int64_t since = now - kUpcomingLookbackMs;
    std::vector<UpcomingDate> found;
    const auto ahead = [&](std::optional<int64_t> when) {
        return when && *when >= start && *when <= end;
    };

    // Newest activity first, each looked up in the small index of memories that name a date
    // (most name none: reading each one's row made this the slowest part of the signals).
    Statement cards =
        KV_TRY(db_.prepare(fmt::format("SELECT {} FROM activities a CROSS JOIN memories m INDEXED "
                                       "BY idx_memories_dated ON m.activity_id = a.id\n"
                                       "             WHERE a.started_at >= ?1 AND {} AND m.dates "
                                       "!= '[]' ORDER BY a.started_at DESC LIMIT {}",
                                       kCardColumns, kKeptCondition, kUpcomingMemoryLimit)));
    cards.bind(1, since);
    for (const MemoryCard& card : KV_TRY(read_rows<MemoryCard>(cards, card_from_row))) {
        for (const std::string& entry : card.dates) {
            const std::optional<int64_t> when = fact_value_date(entry, start);
            if (ahead(when))
                found.push_back(
                    {*when, entry, card.title, card.activity_id, card.id, std::string(kMentioned)});
        }
    }

    Statement facts = KV_TRY(db_.prepare(
        fmt::format("SELECT f.subject, f.attribute, f.value, m.title, m.activity_id, m.id FROM "
                    "facts f JOIN memories m ON m.id = "
                    "f.memory_id JOIN activities a ON a.id = m.activity_id\n"
                    "             WHERE f.status = 'active' AND a.started_at >= ?1 AND {}",
                    kKeptCondition)));
    facts.bind(1, since);
    while (KV_TRY(facts.step())) {
        const std::string subject = KV_TRY(read_text(facts, 0));
        const std::string attribute = KV_TRY(read_text(facts, 1));
        std::string value = KV_TRY(read_text(facts, 2));
        std::string title = KV_TRY(read_text(facts, 3));
        const int64_t activity_id = KV_TRY(read_int64(facts, 4));
        const int64_t memory_id = KV_TRY(read_int64(facts, 5));
        const std::optional<int64_t> when = fact_value_date(value, start);
        if (!ahead(when)) continue;
        found.push_back({*when, std::move(value), std::move(title), activity_id, memory_id,
                         fmt::format("{} · {}", subject, attribute)});
    }

    // By day; on one day the longer `about` first (a fact before a memory's own mention).
    std::ranges::stable_sort(found, [](const UpcomingDate& a, const UpcomingDate& b) {
        if (a.when != b.when) return a.when < b.when;
        return a.about.size() > b.about.size();
    });
    dedup_upcoming_dates(found);
    if (found.size() > kUpcomingLimit) found.resize(kUpcomingLimit);
    return found;
}

}  // namespace kv::store
