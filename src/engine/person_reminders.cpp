#include "engine/person_reminders.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "engine/answer_cache.h"
#include "engine/ask_pipeline.h"
#include "engine/prompt_pieces.h"
#include "integrations/calendar.h"
#include "state/app_state.h"
#include "store/knowledge_records.h"
#include "store/memory_card.h"
#include "store/store.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr std::string_view kPrepareHint = "Open Kovalune \u2192 Today \u2192 Prepare.";

struct ReminderClock {
    std::optional<std::chrono::steady_clock::time_point> last_run;
};

base::Guarded<ReminderClock>& reminder_clock() {
    static base::Guarded<ReminderClock> slot;
    return slot;
}

base::Guarded<std::deque<std::string>>& reminded_events() {
    static base::Guarded<std::deque<std::string>> slot;
    return slot;
}

// Whether the event is new to the list; a new one is added (the oldest beyond 200 dropped).
bool mark_reminded(const std::string& id) {
    auto list = base::lock(reminded_events());
    if (std::ranges::find(*list, id) != list->end()) return false;
    list->push_back(id);
    while (list->size() > kRemindedEventsKept) list->pop_front();
    return true;
}

std::string cut(std::string_view text, size_t chars) {
    return std::string(base::first_chars(text, chars));
}

void add_attendee_lines(state::AppState& state, const integrations::Event& event, int64_t now,
                        std::vector<std::string>& lines) {
    auto store = base::lock(state.store);
    const size_t count = std::min<size_t>(event.attendees.size(), 3);
    for (size_t i = 0; i < count; ++i) {
        const std::string_view attendee = event.attendees[i];
        const std::string name(base::trim(attendee.substr(0, attendee.find('@'))));
        if (name.empty()) continue;
        auto found = store->find_entities("person", base::to_lower(name), 1);
        if (!found || found->empty()) continue;
        const store::Entity& person = found->front();
        if (auto tasks = store->open_tasks_of_entity(person.id, 2))
            for (const store::Task& task : *tasks)
                lines.push_back(fmt::format("You owe {}: {}", person.name, cut(task.text, 90)));
        if (auto cards = store->entity_cards(person.id, 1); cards && !cards->empty())
            lines.push_back(fmt::format("Last with {} ({}): {}", person.name,
                                        when_label(cards->front().started_at, now),
                                        cut(cards->front().title, 80)));
    }
}

void prepare_answer(state::AppState& state, const AskEnv& ask, const integrations::Event& event,
                    int64_t minutes, int64_t now) {
    if (event.question.empty() || cached_answer(event.question, now)) return;
    auto answer = answer_question(state, ask, event.question, {}, false, {});
    if (!answer) return;
    cache_answer(event.question, std::move(answer->answer), std::move(answer->sources), now);
    // An event's title is the user's text (who meets whom, about what): the log keeps it out.
    KV_INFO(kLog, "meeting: prep ready ({} min)", minutes);
}

void remind(state::AppState& state, const AskEnv& ask, const BriefOutlets& out,
            const integrations::Event& event, int64_t minutes, int64_t now) {
    const size_t named = std::min<size_t>(event.attendees.size(), 3);
    const std::string with =
        named == 0 ? std::string()
                   : fmt::format(" with {}", fmt::join(event.attendees.begin(),
                                                       event.attendees.begin() + named, ", "));
    std::vector<std::string> lines{fmt::format("{}{}.", event.title, with)};
    add_attendee_lines(state, event, now, lines);
    if (lines.size() == 1) lines.emplace_back(kPrepareHint);

    const std::string title = fmt::format("{} in {} min", event.title, minutes);
    const std::string body =
        lines.size() >= 3 ? fmt::format("{} \u00B7 {}", lines[1], lines[2]) : std::string(lines[1]);
    if (out.notify) out.notify(title, body);
    KV_INFO(kLog, "meeting: notified ({} min)", minutes);
    if (out.notch) out.notch("reminder", title, lines);
    prepare_answer(state, ask, event, minutes, now);
}

}  // namespace

void person_reminders(state::AppState& state, const WriterEnv& env, const AskEnv& ask,
                      const BriefOutlets& out) {
    {
        auto settings = base::lock(state.settings);
        if (!settings->calendarEnabled || !settings->meetingNotifications) return;
    }
    {
        const auto moment = env.monotonic();
        auto clock = base::lock(reminder_clock());
        if (clock->last_run && moment - *clock->last_run < std::chrono::seconds(60)) return;
        clock->last_run = moment;
    }
    auto events = integrations::upcoming_events_for(state, 1);
    if (!events) return;
    const int64_t now = env.now();
    for (const integrations::Event& event : *events) {
        if (event.all_day) continue;
        int64_t lead = 0;
        if (__builtin_sub_overflow(event.start, now, &lead)) continue;
        const int64_t minutes = lead / 60'000;
        if (lead < kReminderLeastLeadMs || minutes > kReminderMostMinutes) continue;
        if (!mark_reminded(event.id)) continue;
        remind(state, ask, out, event, minutes, now);
    }
}

void forget_person_reminders() {
    base::lock(reminder_clock())->last_run.reset();
    base::lock(reminded_events())->clear();
}

}  // namespace kv::engine
