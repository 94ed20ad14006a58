// What the notch pill shows around a meeting: the live feed of the meeting being recorded
// (decisions, actions, questions put to the user, recalls of earlier memories), kept for the
// whole process in one slot behind its own lock; the recap after a meeting and the brief
// before one; and the small text rules they share (names, note sections, feed items).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace kv::meetings {

inline constexpr size_t kFeedDecisions = 8;
inline constexpr size_t kFeedActions = 8;
inline constexpr size_t kFeedQuestions = 4;
inline constexpr size_t kFeedRecalls = 6;

struct PillRecall {
    std::string topic;
    std::string title;
    std::string summary;  // at most 180 characters
    int64_t at = 0;
    int64_t activity_id = 0;

    bool operator==(const PillRecall&) const = default;
    static const json::Record<PillRecall>& json_record();
};

struct PillLiveFeed {
    std::optional<int64_t> meeting_id;
    std::vector<std::string> decisions;
    std::vector<std::string> actions;
    std::vector<std::string> questions;
    std::vector<PillRecall> recalls;
    int64_t updated_at = 0;

    bool operator==(const PillLiveFeed&) const = default;
    static const json::Record<PillLiveFeed>& json_record();
};

struct PillRecap {
    int64_t meeting_id = 0;
    int64_t activity_id = 0;
    std::string title;
    int64_t started_at = 0;
    int64_t ended_at = 0;
    std::string summary;
    std::vector<std::string> decisions;
    std::vector<std::string> todos;
    std::string notes;

    bool operator==(const PillRecap&) const = default;
    static const json::Record<PillRecap>& json_record();
};

struct PillBriefPerson {
    std::string name;
    bool known = false;
    std::optional<std::string> last_title;
    std::optional<int64_t> last_at;

    bool operator==(const PillBriefPerson&) const = default;
    static const json::Record<PillBriefPerson>& json_record();
};

struct PillBriefLast {
    std::string title;
    std::string summary;  // at most 220 characters
    int64_t at = 0;
    int64_t activity_id = 0;
    std::vector<std::string> decisions;

    bool operator==(const PillBriefLast&) const = default;
    static const json::Record<PillBriefLast>& json_record();
};

struct PillBriefOpenItem {
    int64_t id = 0;
    std::string text;  // at most 120 characters
    std::string who;

    bool operator==(const PillBriefOpenItem&) const = default;
    static const json::Record<PillBriefOpenItem>& json_record();
};

struct PillBrief {
    std::vector<PillBriefPerson> people;
    std::optional<PillBriefLast> last;
    std::vector<PillBriefOpenItem> open;

    bool operator==(const PillBrief&) const = default;
    static const json::Record<PillBrief>& json_record();
};

// The kept feed when it is this meeting's (two absent ids are one meeting), else a new empty
// one for it, which replaces the kept one.
[[nodiscard]] PillLiveFeed pill_live_feed(std::optional<int64_t> meeting_id);
// Merges the findings into this meeting's feed, stamps it and keeps it; answers it.
[[nodiscard]] PillLiveFeed update_pill_live_feed(std::optional<int64_t> meeting_id,
                                                 const std::vector<std::string>& decisions,
                                                 const std::vector<std::string>& actions,
                                                 const std::vector<std::string>& questions,
                                                 const std::vector<PillRecall>& recalls,
                                                 int64_t now);

// Lower-cased letters, digits and white space only, the words joined with one space.
[[nodiscard]] std::string feed_item_key(std::string_view text);
// Appends the trimmed new items of four characters or more that are not already there (by
// key, or by containment for keys of 13 bytes or more); keeps the last `most`.
void merge_feed_items(std::vector<std::string>& items, const std::vector<std::string>& fresh,
                      size_t most);

// Whether `a` names the person `b` does: the same name, or `a` the first word of `b` (three
// characters or more), or a full name beginning with the one word `b` is.
[[nodiscard]] bool names_match(std::string_view a, std::string_view b);
// "Anna Berg (Acme)" and "Anna Berg <anna@x>" are Anna Berg; "anna.berg@x" is "Anna Berg".
[[nodiscard]] std::string clean_attendee_name(std::string_view attendee);
// The bullets of the notes' sections whose heading begins with one of `headings` (lower case).
[[nodiscard]] std::vector<std::string> note_section_bullets(
    std::string_view notes, const std::vector<std::string_view>& headings);

}  // namespace kv::meetings
