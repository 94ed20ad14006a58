#include "meetings/pill_feed.h"

#include <algorithm>
#include <array>

#include "base/lock.h"
#include "base/text_lines.h"
#include "base/unicode.h"

namespace kv::meetings {
namespace {

constexpr size_t kShortestItem = 4;
constexpr size_t kContainedKeyBytes = 13;
constexpr size_t kShortestFirstName = 3;

base::Guarded<std::optional<PillLiveFeed>>& feed_slot() {
    static base::Guarded<std::optional<PillLiveFeed>> slot;
    return slot;
}

bool is_heading(std::string_view line) {
    if (line.starts_with("#")) return true;
    if (line.size() >= 2 && line.starts_with("**") && line.ends_with("**")) return true;
    return line.ends_with(":") && !line.starts_with("-");
}

std::string heading_key(std::string_view line) {
    constexpr std::string_view kMarks = " #*:_";
    const size_t from = line.find_first_not_of(kMarks);
    if (from == std::string_view::npos) return {};
    const size_t to = line.find_last_not_of(kMarks);
    return base::to_lower(line.substr(from, to - from + 1));
}

std::string_view strip_prefix_repeatedly(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

}  // namespace

const json::Record<PillRecall>& PillRecall::json_record() {
    using R = PillRecall;
    static const std::array fields{json::field<&R::topic>("topic"), json::field<&R::title>("title"),
                                   json::field<&R::summary>("summary"), json::field<&R::at>("at"),
                                   json::field<&R::activity_id>("activityId")};
    static const json::Record<R> record("PillRecall", fields);
    return record;
}

const json::Record<PillLiveFeed>& PillLiveFeed::json_record() {
    using R = PillLiveFeed;
    static const std::array fields{
        json::field<&R::meeting_id>("meetingId"), json::field<&R::decisions>("decisions"),
        json::field<&R::actions>("actions"),      json::field<&R::questions>("questions"),
        json::field<&R::recalls>("recalls"),      json::field<&R::updated_at>("updatedAt")};
    static const json::Record<R> record("PillLiveFeed", fields);
    return record;
}

const json::Record<PillRecap>& PillRecap::json_record() {
    using R = PillRecap;
    static const std::array fields{
        json::field<&R::meeting_id>("meetingId"), json::field<&R::activity_id>("activityId"),
        json::field<&R::title>("title"),          json::field<&R::started_at>("startedAt"),
        json::field<&R::ended_at>("endedAt"),     json::field<&R::summary>("summary"),
        json::field<&R::decisions>("decisions"),  json::field<&R::todos>("todos"),
        json::field<&R::notes>("notes")};
    static const json::Record<R> record("PillRecap", fields);
    return record;
}

const json::Record<PillBriefPerson>& PillBriefPerson::json_record() {
    using R = PillBriefPerson;
    static const std::array fields{json::field<&R::name>("name"), json::field<&R::known>("known"),
                                   json::field<&R::last_title>("lastTitle"),
                                   json::field<&R::last_at>("lastAt")};
    static const json::Record<R> record("PillBriefPerson", fields);
    return record;
}

const json::Record<PillBriefLast>& PillBriefLast::json_record() {
    using R = PillBriefLast;
    static const std::array fields{json::field<&R::title>("title"),
                                   json::field<&R::summary>("summary"), json::field<&R::at>("at"),
                                   json::field<&R::activity_id>("activityId"),
                                   json::field<&R::decisions>("decisions")};
    static const json::Record<R> record("PillBriefLast", fields);
    return record;
}

const json::Record<PillBriefOpenItem>& PillBriefOpenItem::json_record() {
    using R = PillBriefOpenItem;
    static const std::array fields{json::field<&R::id>("id"), json::field<&R::text>("text"),
                                   json::field<&R::who>("who")};
    static const json::Record<R> record("PillBriefOpenItem", fields);
    return record;
}

const json::Record<PillBrief>& PillBrief::json_record() {
    using R = PillBrief;
    static const std::array fields{json::field<&R::people>("people"), json::field<&R::last>("last"),
                                   json::field<&R::open>("open")};
    static const json::Record<R> record("PillBrief", fields);
    return record;
}

PillLiveFeed pill_live_feed(std::optional<int64_t> meeting_id) {
    auto slot = base::lock(feed_slot());
    if (*slot && (*slot)->meeting_id == meeting_id) return **slot;
    PillLiveFeed fresh;
    fresh.meeting_id = meeting_id;
    *slot = std::move(fresh);
    return **slot;
}

PillLiveFeed update_pill_live_feed(std::optional<int64_t> meeting_id,
                                   const std::vector<std::string>& decisions,
                                   const std::vector<std::string>& actions,
                                   const std::vector<std::string>& questions,
                                   const std::vector<PillRecall>& recalls, int64_t now) {
    PillLiveFeed feed = pill_live_feed(meeting_id);
    merge_feed_items(feed.decisions, decisions, kFeedDecisions);
    merge_feed_items(feed.actions, actions, kFeedActions);
    merge_feed_items(feed.questions, questions, kFeedQuestions);
    for (const PillRecall& recall : recalls) {
        const bool known = std::ranges::any_of(feed.recalls, [&](const PillRecall& kept) {
            return kept.activity_id == recall.activity_id;
        });
        if (!known) feed.recalls.push_back(recall);
    }
    if (feed.recalls.size() > kFeedRecalls)
        feed.recalls.erase(
            feed.recalls.begin(),
            feed.recalls.begin() + static_cast<std::ptrdiff_t>(feed.recalls.size() - kFeedRecalls));
    feed.updated_at = now;
    *base::lock(feed_slot()) = feed;
    return feed;
}

std::string feed_item_key(std::string_view text) {
    std::string kept;
    const std::string lower = base::to_lower(text);
    size_t pos = 0;
    while (pos < lower.size()) {
        const size_t start = pos;
        const char32_t c = base::next_char(lower, pos);
        if (base::is_letter_or_digit(c) || base::is_white_space(c))
            kept.append(lower, start, pos - start);
    }
    std::string key;
    for (std::string_view word : base::split_white_space(kept)) {
        if (!key.empty()) key += ' ';
        key += word;
    }
    return key;
}

void merge_feed_items(std::vector<std::string>& items, const std::vector<std::string>& fresh,
                      size_t most) {
    for (const std::string& item : fresh) {
        const std::string_view trimmed = base::trim(item);
        if (base::char_count(trimmed) < kShortestItem) continue;
        const std::string key = feed_item_key(trimmed);
        const bool duplicate = std::ranges::any_of(items, [&](const std::string& kept) {
            const std::string other = feed_item_key(kept);
            if (other == key) return true;
            return key.size() >= kContainedKeyBytes &&
                   (key.find(other) != std::string::npos || other.find(key) != std::string::npos);
        });
        if (!duplicate) items.emplace_back(trimmed);
    }
    if (items.size() > most)
        items.erase(items.begin(),
                    items.begin() + static_cast<std::ptrdiff_t>(items.size() - most));
}

bool names_match(std::string_view a, std::string_view b) {
    const std::string la = base::to_lower(a);
    const std::string lb = base::to_lower(b);
    if (la == lb) return true;
    const std::vector<std::string_view> words = base::split_white_space(lb);
    if (words.empty() || base::char_count(words[0]) < kShortestFirstName) return false;
    const std::string_view w = words[0];
    if (la == w) return true;
    return words.size() == 1 && la.size() > w.size() && la.starts_with(w) && la[w.size()] == ' ';
}

std::string clean_attendee_name(std::string_view attendee) {
    std::string_view name = base::trim(attendee);
    name = base::trim(name.substr(0, name.find('(')));
    name = base::trim(name.substr(0, name.find('<')));
    const size_t at = name.find('@');
    if (at == std::string_view::npos) return std::string(name);
    std::string local(name.substr(0, at));
    std::ranges::replace_if(
        local, [](char c) { return c == '.' || c == '_' || c == '-'; }, ' ');
    std::string out;
    for (std::string_view word : base::split_white_space(local)) {
        if (!out.empty()) out += ' ';
        size_t pos = 0;
        (void)base::next_char(word, pos);
        out += base::to_upper(word.substr(0, pos));
        out += word.substr(pos);
    }
    return out;
}

std::vector<std::string> note_section_bullets(std::string_view notes,
                                              const std::vector<std::string_view>& headings) {
    std::vector<std::string> out;
    bool inside = false;
    for (std::string_view raw : base::cut_at_line_feeds(notes)) {
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        const std::string_view line = base::trim(raw);
        if (is_heading(line)) {
            const std::string key = heading_key(line);
            inside = std::ranges::any_of(
                headings, [&](std::string_view name) { return key.starts_with(name); });
            continue;
        }
        if (!inside) continue;
        std::string_view bullet;
        for (std::string_view marker : {"- ", "* ", "• "})
            if (line.starts_with(marker)) bullet = line.substr(marker.size());
        if (bullet.empty()) continue;
        bullet = strip_prefix_repeatedly(bullet, "[ ] ");
        bullet = strip_prefix_repeatedly(bullet, "[x] ");
        bullet = base::trim(bullet);
        if (!bullet.empty()) out.emplace_back(bullet);
    }
    return out;
}

}  // namespace kv::meetings
