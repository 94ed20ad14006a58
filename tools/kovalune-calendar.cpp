// The calendar helper: prints the events of the user's calendars for a window of time as one
// JSON object and exits.
//
//   kovalune-calendar HOURS     the events from now to HOURS hours ahead
//   kovalune-calendar -HOURS    the events of the last HOURS hours
//
// It reads every .ics file in the data folder's "calendars" folder (the file's X-WR-CALNAME,
// else its name, names the calendar) and Evolution's local calendar
// ($XDG_DATA_HOME/evolution/calendar/system/calendar.ics, "Personal"). Repeating events
// (RRULE, RDATE, EXDATE, and single occurrences moved with RECURRENCE-ID) give one event per
// occurrence; times with a TZID are read in that zone (the file's VTIMEZONE, else the
// system's zone of that name); floating times and all-day dates are local. An event is
// listed when it overlaps the window.
//
// Output: {"events": [{"id", "title", "start", "end", "allDay", "location", "notes",
// "calendar", "attendees", "organizer"}]} by start, or {"error": "..."}.
#include <libical/ical.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kMostOccurrences = 100'000;  // of one rule, counted from its first
constexpr int64_t kMostHours = 24 * 366 * 10;

struct Window {
    int64_t from = 0;  // seconds since 1970
    int64_t to = 0;
};

struct Source {
    fs::path file;
    std::string calendar;  // used when the file names none
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string text_of(const char* text) {
    return text ? std::string(text) : std::string();
}

// The zone of a DATE-TIME property's TZID: the file's own VTIMEZONE, else the system's zone
// database; none for UTC, floating times and dates.
icaltimezone* zone_of(icalproperty* property, icalcomponent* event) {
    if (!property) return nullptr;
    icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!tzid) return nullptr;
    const char* name = icalparameter_get_tzid(tzid);
    if (!name) return nullptr;
    if (icaltimezone* own = icalcomponent_get_timezone(icalcomponent_get_parent(event), name))
        return own;
    if (icaltimezone* known = icaltimezone_get_builtin_timezone(name)) return known;
    return icaltimezone_get_builtin_timezone_from_tzid(name);
}

// Seconds since 1970 of a time as the calendar means it: in its zone, at UTC ("Z"), or local
// (floating times and dates, through the system's time zone).
int64_t seconds_of(icaltimetype time, icaltimezone* zone) {
    if (icaltime_is_utc(time)) return static_cast<int64_t>(icaltime_as_timet(time));
    if (zone && !time.is_date) return static_cast<int64_t>(icaltime_as_timet_with_zone(time, zone));
    std::tm local{};
    local.tm_year = time.year - 1900;
    local.tm_mon = time.month - 1;
    local.tm_mday = time.day;
    local.tm_hour = time.is_date ? 0 : time.hour;
    local.tm_min = time.is_date ? 0 : time.minute;
    local.tm_sec = time.is_date ? 0 : time.second;
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local));
}

// A name of a person property: its CN, else the address without "mailto:".
std::string person_of(icalproperty* property) {
    if (icalparameter* cn = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER)) {
        std::string name = text_of(icalparameter_get_cn(cn));
        if (!name.empty()) return name;
    }
    std::string address = text_of(icalproperty_get_value_as_string(property));
    if (address.size() >= 7 && strncasecmp(address.c_str(), "mailto:", 7) == 0) address.erase(0, 7);
    return address;
}

Json event_json(icalcomponent* event, const std::string& calendar, const std::string& id,
                int64_t start, int64_t end, bool all_day) {
    Json attendees = Json::array();
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY))
        attendees.push_back(person_of(p));
    icalproperty* organizer = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY);
    return Json{{"id", id},
                {"title", text_of(icalcomponent_get_summary(event))},
                {"start", start * 1000},
                {"end", end * 1000},
                {"allDay", all_day},
                {"location", text_of(icalcomponent_get_location(event))},
                {"notes", text_of(icalcomponent_get_description(event))},
                {"calendar", calendar},
                {"attendees", std::move(attendees)},
                {"organizer", organizer ? person_of(organizer) : std::string()}};
}

struct Occurrences {
    std::vector<Json> events;
    // (uid, original start) of the occurrences that a RECURRENCE-ID entry replaces.
    std::set<std::pair<std::string, int64_t>> moved;
};

bool overlaps(int64_t start, int64_t end, const Window& window) {
    if (end <= start) return start >= window.from && start < window.to;
    return start < window.to && end > window.from;
}

// The length of an event in seconds: DTEND − DTSTART, else DURATION, else a day for a date
// and nothing for a time.
int64_t length_of(icalcomponent* event, icaltimetype start, icaltimezone* start_zone) {
    icalproperty* end_property = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY);
    if (end_property) {
        const icaltimetype end = icalproperty_get_dtend(end_property);
        return std::max<int64_t>(
            0, seconds_of(end, zone_of(end_property, event)) - seconds_of(start, start_zone));
    }
    if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY))
        return std::max(0, icaldurationtype_as_int(icalproperty_get_duration(duration)));
    return start.is_date ? 86'400 : 0;
}

void add_event(icalcomponent* event, const std::string& calendar, const Window& window,
               Occurrences& out) {
    icalproperty* start_property = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (!start_property) return;
    const icaltimetype start = icalproperty_get_dtstart(start_property);
    if (icaltime_is_null_time(start)) return;
    icaltimezone* zone = zone_of(start_property, event);
    const std::string uid = text_of(icalcomponent_get_uid(event));
    const int64_t length = length_of(event, start, zone);
    const bool all_day = start.is_date != 0;

    // A moved occurrence stands for itself and hides the one it replaces.
    if (icalproperty* recurrence =
            icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
        const int64_t original =
            seconds_of(icalproperty_get_recurrenceid(recurrence), zone_of(recurrence, event));
        out.moved.insert({uid, original});
        const int64_t begins = seconds_of(start, zone);
        if (overlaps(begins, begins + length, window))
            out.events.push_back(event_json(event, calendar,
                                            uid + "@" + std::to_string(original * 1000), begins,
                                            begins + length, all_day));
        return;
    }

    icalproperty* rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
    const bool repeats = rule || icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
    std::set<int64_t> starts;
    if (rule) {
        icalrecur_iterator* it = icalrecur_iterator_new(icalproperty_get_rrule(rule), start);
        for (int i = 0; it && i < kMostOccurrences; ++i) {
            const icaltimetype next = icalrecur_iterator_next(it);
            if (icaltime_is_null_time(next)) break;
            const int64_t begins = seconds_of(next, zone);
            if (begins >= window.to) break;
            starts.insert(begins);
        }
        if (it) icalrecur_iterator_free(it);
    } else {
        starts.insert(seconds_of(start, zone));
    }
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype date = icalproperty_get_rdate(p);
        if (!icaltime_is_null_time(date.time))
            starts.insert(seconds_of(date.time, zone_of(p, event)));
    }
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY))
        starts.erase(seconds_of(icalproperty_get_exdate(p), zone_of(p, event)));

    for (int64_t begins : starts) {
        if (!overlaps(begins, begins + length, window)) continue;
        const std::string id = repeats ? uid + "@" + std::to_string(begins * 1000) : uid;
        Json entry = event_json(event, calendar, id, begins, begins + length, all_day);
        entry["original"] = begins;
        entry["uid"] = uid;
        out.events.push_back(std::move(entry));
    }
}

void read_calendar(const Source& source, const Window& window, Occurrences& out) {
    const std::string text = read_file(source.file);
    if (text.empty()) return;
    icalcomponent* root = icalparser_parse_string(text.c_str());
    if (!root) return;
    std::string calendar = source.calendar;
    for (icalproperty* p = icalcomponent_get_first_property(root, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(root, ICAL_X_PROPERTY)) {
        if (text_of(icalproperty_get_x_name(p)) == "X-WR-CALNAME")
            calendar = text_of(icalproperty_get_x(p));
    }
    // A file may hold one VCALENDAR, several, or the events directly.
    std::vector<icalcomponent*> calendars;
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) calendars.push_back(root);
    for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT); c;
         c = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT))
        calendars.push_back(c);
    if (calendars.empty()) calendars.push_back(root);
    for (icalcomponent* cal : calendars) {
        for (icalcomponent* e = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); e;
             e = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
            if (icalcomponent_get_status(e) == ICAL_STATUS_CANCELLED) continue;
            add_event(e, calendar, window, out);
        }
    }
    icalcomponent_free(root);
}

std::optional<Window> window_of(std::string_view argument) {
    const bool past = argument.starts_with('-');
    if (past) argument.remove_prefix(1);
    int64_t hours = 0;
    const auto [end, error] =
        std::from_chars(argument.data(), argument.data() + argument.size(), hours);
    if (argument.empty() || error != std::errc() || end != argument.data() + argument.size() ||
        hours < 0)
        return std::nullopt;
    hours = std::min(hours, kMostHours);
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return past ? Window{now - hours * 3'600, now} : Window{now, now + hours * 3'600};
}

fs::path evolution_calendar() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    fs::path base = data_home && *data_home == '/' ? fs::path(data_home)
                    : home && *home == '/'         ? fs::path(home) / ".local" / "share"
                                                   : fs::path();
    return base.empty() ? base : base / "evolution" / "calendar" / "system" / "calendar.ics";
}

}  // namespace

int main(int argc, char** argv) {
    auto answer = [](const Json& json) {
        std::cout << json.dump() << "\n";
        return 0;
    };
    const std::optional<Window> window = argc == 2 ? window_of(argv[1]) : std::nullopt;
    if (!window)
        return answer({{"error", "usage: kovalune-calendar HOURS (or -HOURS for the past)"}});
    auto data = kv::platform::data_dir();
    if (!data) return answer({{"error", data.error()}});

    std::vector<Source> sources;
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(*data / "calendars", ec)) {
        if (entry.path().extension() == ".ics" && entry.is_regular_file(ec))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) sources.push_back({file, file.stem().string()});
    if (const fs::path evolution = evolution_calendar();
        !evolution.empty() && fs::is_regular_file(evolution, ec))
        sources.push_back({evolution, "Personal"});

    Occurrences found;
    for (const Source& source : sources) read_calendar(source, *window, found);
    Json events = Json::array();
    for (Json& event : found.events) {
        if (event.contains("uid")) {
            const bool moved = found.moved.contains(
                {event["uid"].get<std::string>(), event["original"].get<int64_t>()});
            event.erase("uid");
            event.erase("original");
            if (moved) continue;
        }
        events.push_back(std::move(event));
    }
    std::stable_sort(events.begin(), events.end(), [](const Json& a, const Json& b) {
        return a["start"].get<int64_t>() < b["start"].get<int64_t>();
    });
    icaltimezone_free_builtin_timezones();
    return answer({{"events", std::move(events)}});
}
