#include "integrations/calendar.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <limits>

#include "base/lock.h"
#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "json/value.h"
#include "platform/process.h"
#include "shots/shots.h"
#include "state/app_state.h"

namespace kv::integrations {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> text_member(const json::Value& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A JSON integer within the signed 64-bit range, written without fraction or exponent (the
// parser reads those as floating point numbers).
std::optional<int64_t> integer_member(const json::Value& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<int64_t>();
    return std::nullopt;
}

// An optional member: missing gives the default; present with another type refuses the event.
bool read_optional_text(const json::Value& object, const char* key, std::string& into) {
    const auto found = object.find(key);
    if (found == object.end()) return true;
    if (!found->is_string()) return false;
    into = found->get<std::string>();
    return true;
}

std::optional<Event> read_event(const json::Value& entry) {
    if (!entry.is_object()) return std::nullopt;
    Event event;
    auto id = text_member(entry, "id");
    auto title = text_member(entry, "title");
    auto start = integer_member(entry, "start");
    auto end = integer_member(entry, "end");
    const auto all_day = entry.find("allDay");
    if (!id || !title || !start || !end || all_day == entry.end() || !all_day->is_boolean())
        return std::nullopt;
    event.id = std::move(*id);
    event.title = std::move(*title);
    event.start = *start;
    event.end = *end;
    event.all_day = all_day->get<bool>();
    if (!read_optional_text(entry, "location", event.location) ||
        !read_optional_text(entry, "notes", event.notes) ||
        !read_optional_text(entry, "calendar", event.calendar) ||
        !read_optional_text(entry, "organizer", event.organizer) ||
        !read_optional_text(entry, "question", event.question))
        return std::nullopt;
    if (const auto attendees = entry.find("attendees"); attendees != entry.end()) {
        if (!attendees->is_array()) return std::nullopt;
        for (const json::Value& name : *attendees) {
            if (!name.is_string()) return std::nullopt;
            event.attendees.push_back(name.get<std::string>());
        }
    }
    return event;
}

}  // namespace

const json::Record<Event>& Event::json_record() {
    static const std::array fields{
        json::field<&Event::id>("id"),
        json::field<&Event::title>("title"),
        json::field<&Event::start>("start"),
        json::field<&Event::end>("end"),
        json::field<&Event::all_day>("allDay"),
        json::field<&Event::location>("location"),
        json::field<&Event::notes>("notes"),
        json::field<&Event::calendar>("calendar"),
        json::field<&Event::attendees>("attendees"),
        json::field<&Event::organizer>("organizer"),
        json::field<&Event::question>("question"),
    };
    static const json::Record<Event> record("Event", fields);
    return record;
}

Result<std::string> run_helper(const fs::path& program, std::string_view argument,
                               std::chrono::milliseconds timeout) {
    auto run = platform::run_captured({program.string(), std::string(argument)}, timeout);
    if (!run) return fail(fmt::format("helper: {}", run.error()));
    // A helper that gave its whole answer and then overran is ended at the deadline; the
    // answer stands.
    if (run->timed_out && !run->answered) return fail(std::string(kHelperTimedOut));
    if (!base::is_valid_utf8(run->out)) return std::string();
    return std::move(run->out);
}

std::optional<fs::path> calendar_helper_path(const std::optional<fs::path>& resource_dir) {
    return shots::find_helper(resource_dir, kCalendarHelper);
}

Result<std::vector<Event>> read_calendar_answer(std::string_view text) {
    const json::Value answer = json::Value::parse(text, nullptr, /*allow_exceptions=*/false);
    if (answer.is_discarded()) return fail(std::string(kNoCalendarAccess));
    if (answer.is_object()) {
        if (auto error = text_member(answer, "error")) return fail(std::move(*error));
    }
    std::vector<Event> events;
    if (!answer.is_object()) return events;
    const auto list = answer.find("events");
    if (list == answer.end() || !list->is_array()) return events;
    for (const json::Value& entry : *list) {
        auto event = read_event(entry);
        if (!event) return std::vector<Event>{};
        events.push_back(std::move(*event));
    }
    return events;
}

std::string event_question(const Event& event) {
    std::string question = fmt::format("Prepare me for \"{}\"", event.title);
    if (!event.attendees.empty())
        question += fmt::format(" with {}", fmt::join(event.attendees, ", "));
    question +=
        ". What do I know about the people and the topic, what did we last discuss or decide, and "
        "what is still "
        "open?";
    return question;
}

Result<std::vector<Event>> upcoming_events(const fs::path& helper, int64_t hours) {
    const std::string text = KV_TRY(run_helper(helper, std::to_string(hours), kUpcomingTimeout));
    std::vector<Event> events = KV_TRY(read_calendar_answer(text));
    for (Event& event : events) event.question = event_question(event);
    return events;
}

Result<std::vector<Event>> past_events(const fs::path& helper, int64_t hours) {
    const std::string text = KV_TRY(run_helper(helper, fmt::format("-{}", hours), kPastTimeout));
    return read_calendar_answer(text);
}

std::optional<Event> current_calendar_event(const std::vector<Event>& events, int64_t now) {
    constexpr int64_t kBefore = 600'000;
    constexpr int64_t kAfter = 900'000;
    for (const Event& event : events) {
        if (!event.all_day && event.start - kBefore <= now && now <= event.end + kAfter)
            return event;
    }
    return std::nullopt;
}

std::optional<std::string> current_event_title(const std::optional<fs::path>& resource_dir,
                                               int64_t now) {
    const auto helper = calendar_helper_path(resource_dir);
    if (!helper) return std::nullopt;
    auto text = run_helper(*helper, "1", kCurrentEventTimeout);
    if (!text) return std::nullopt;
    auto events = read_calendar_answer(base::trim(*text));
    if (!events) return std::nullopt;
    auto event = current_calendar_event(*events, now);
    if (!event || base::is_blank(event->title)) return std::nullopt;
    return event->title;
}

Result<std::vector<Event>> upcoming_events_for(state::AppState& state, int64_t hours) {
    if (!base::lock(state.settings)->calendarEnabled) return std::vector<Event>{};
    auto helper = calendar_helper_path(state.resource_dir);
    if (!helper) return fail(std::string(kHelperMissing));
    return upcoming_events(*helper, hours);
}

}  // namespace kv::integrations
