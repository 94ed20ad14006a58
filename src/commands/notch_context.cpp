#include "commands/notch_context.h"

#include <array>

#include "base/clock.h"
#include "base/lock.h"
#include "base/unicode.h"
#include "capture/window_reading.h"
#include "commands/notch_lookups.h"
#include "engine/meeting_screen.h"
#include "platform/accessibility.h"
#include "platform/desktop_windows.h"
#include "signals/screen_connections.h"
#include "state/app_state.h"
#include "state/shell_services.h"
#include "store/knowledge_records.h"
#include "store/memory_card.h"
#include "store/memory_search.h"
#include "store/store.h"

namespace kv::commands {
namespace {

constexpr size_t kShortestTopic = 4;
constexpr uint32_t kTopicCards = 6;
constexpr uint32_t kPeopleLooked = 3;
constexpr uint32_t kOwedTasks = 3;
constexpr std::array<std::string_view, 3> kTopicEnds = {"|", "–", "—"};
constexpr std::array<std::string_view, 8> kPieceMarks = {"(", ")", ",", "-", ":", "|", "–", "—"};

std::optional<NotchPerson> person_of(store::Store& store, std::string_view title) {
    for (const std::string& piece : title_pieces(title)) {
        if (!engine::looks_like_person_name(piece)) continue;
        auto people =
            store.find_entities(std::string_view("person"), base::to_lower(piece), kPeopleLooked);
        if (!people) continue;
        const std::optional<store::Entity> person = find_by_name_nocase(*people, piece);
        if (!person) continue;
        NotchPerson found{person->id, person->name, {}, std::nullopt, std::nullopt};
        if (auto tasks = store.open_tasks_of_entity(person->id, kOwedTasks))
            found.owed = clip_task_texts(*tasks);
        if (auto cards = store.entity_cards(person->id, 1); cards && !cards->empty()) {
            found.last_title = cards->front().title;
            found.last_at = cards->front().started_at;
        }
        return found;
    }
    return std::nullopt;
}

}  // namespace

const json::Record<NotchMemory>& NotchMemory::json_record() {
    using R = NotchMemory;
    static const std::array fields{json::field<&R::title>("title"),
                                   json::field<&R::summary>("summary"), json::field<&R::at>("at"),
                                   json::field<&R::activity_id>("activityId")};
    static const json::Record<R> record("NotchMemory", fields);
    return record;
}

const json::Record<NotchPerson>& NotchPerson::json_record() {
    using R = NotchPerson;
    static const std::array fields{
        json::field<&R::id>("id"), json::field<&R::name>("name"), json::field<&R::owed>("owed"),
        json::field<&R::last_title>("lastTitle"), json::field<&R::last_at>("lastAt")};
    static const json::Record<R> record("NotchPerson", fields);
    return record;
}

void write_json(json::Writer& w, const NotchContext& context) {
    w.begin_object();
    json::member(w, "app", context.app);
    json::member(w, "title", context.title);
    json::member(w, "url", context.url);
    json::member(w, "last", context.last);
    json::member(w, "person", context.person);
    w.key("connects");
    w.begin_array();
    for (const auto& [name, count] : context.connects) {
        w.begin_array();
        w.string(name);
        w.integer(count);
        w.end_array();
    }
    w.end_array();
    json::member(w, "notchApps", context.notch_apps);
    w.end_object();
}

std::string title_topic(std::string_view title) {
    size_t cut = title.size();
    for (std::string_view end : kTopicEnds) cut = std::min(cut, title.find(end));
    std::string_view topic = base::trim(title.substr(0, cut));
    if (const size_t dash = topic.rfind(" - "); dash != std::string_view::npos)
        topic = base::trim(topic.substr(0, dash));
    return std::string(topic);
}

std::vector<std::string> title_pieces(std::string_view title) {
    std::vector<std::string> pieces;
    size_t from = 0;
    for (size_t at = 0; at < title.size();) {
        size_t mark = 0;
        for (std::string_view m : kPieceMarks)
            if (title.substr(at, m.size()) == m) mark = m.size();
        if (mark == 0) {
            ++at;
            continue;
        }
        pieces.emplace_back(base::trim(title.substr(from, at - from)));
        at += mark;
        from = at;
    }
    pieces.emplace_back(base::trim(title.substr(from)));
    return pieces;
}

QuickWindow system_quick_window() {
    return [](bool read_browser_text) -> std::optional<capture::Observation> {
        platform::DesktopWindows* desktop = platform::this_thread_desktop();
        if (!desktop) return std::nullopt;
        const std::optional<platform::WindowId> window = desktop->active_window();
        if (!window) return std::nullopt;
        platform::Accessibility& accessibility = platform::system_accessibility();
        std::optional<capture::Observation> seen =
            capture::windows::probe_foreground(*desktop, accessibility, *window, false, false);
        // The address where capture reads one: any program's, a browser's only while its text
        // may be read.
        if (seen && seen->app_id != capture::windows::kOwnAppId &&
            (read_browser_text || !capture::windows::is_browser(seen->app_path)))
            seen->url = capture::windows::read_address(*desktop, accessibility, *window);
        return seen;
    };
}

NotchContext notch_context_of(state::AppState& state, const QuickWindow& window, int64_t now) {
    const store::Settings settings = *base::lock(state.settings);
    NotchContext context;
    std::optional<capture::Observation> seen = window(settings.readBrowserText);
    if (!seen || seen->app_id == capture::windows::kOwnAppId) return context;
    // The address decides with the program: a page that is never captured gives nothing.
    seen->text.reset();
    const state::ShellServices services = state::shell_services();
    if (services.is_excluded && services.is_excluded(settings, *seen)) return context;
    seen->url.reset();
    context.app = seen->app_name;
    context.title = seen->window_title;
    const std::string topic = title_topic(context.title);
    {
        auto store = base::lock(state.store);
        if (base::char_count(topic) >= kShortestTopic) {
            if (auto cards =
                    store->search_memories(topic, std::nullopt, true, kTopicCards, std::nullopt)) {
                if (auto card = find_stale_match(*cards, now, context.app, std::nullopt))
                    context.last = NotchMemory{
                        card->title,
                        std::string(base::first_chars(card->summary, kNotchSummaryChars)),
                        card->started_at, card->activity_id};
            }
        }
        context.person = person_of(*store, context.title);
    }
    // The names most often met with what the title names (the lookup takes the Store lock itself).
    context.connects = signals::screen_connections(state, context.title);
    return context;
}

NotchContext notch_context(state::AppState& state) {
    return notch_context_of(state, system_quick_window(), std::max<int64_t>(base::now_ms(), 0));
}

}  // namespace kv::commands
