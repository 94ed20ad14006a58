// The calendar and contacts helpers (tools/kovalune-calendar, tools/kovalune-contacts) run as
// the program runs them, on .ics and .vcf fixtures in a data folder of the test's own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "integrations/calendar.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::integrations {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 24 * kHour;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// 'YYYYMMDD' of the UTC day `days` from today, and that day's midnight.
std::string ical_day(int days) {
    const std::time_t at = static_cast<std::time_t>(now_ms() / 1000 + days * 86'400);
    std::tm utc{};
    gmtime_r(&at, &utc);
    return fmt::format("{:04}{:02}{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}
int64_t midnight(int days) {
    return (now_ms() / kDay + days) * kDay;
}

class HelperPrograms : public ::testing::Test {
  protected:
    HelperPrograms() {
        env_.set("XDG_DATA_HOME", data_home_.path().string()).set("TZ", "UTC");
        fs::create_directories(data() / "calendars");
        fs::create_directories(data() / "contacts");
    }
    fs::path data() const { return data_home_ / "com.kovalune.desktop"; }
    static fs::path program(const char* name) { return fs::path(KV_BUILD_DIR) / name; }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    testing::TempDir data_home_;
    testing::ScopedEnv env_;
};

std::string calendar_file(const std::string& name, const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n" +
           (name.empty() ? std::string() : "X-WR-CALNAME:" + name + "\r\n") + events +
           "END:VCALENDAR\r\n";
}

TEST_F(HelperPrograms, TheCalendarHelperReadsRepeatsZonesAllDayAndPast) {
    // Weekly at 10:00 in Kolkata (+05:30, no daylight saving) = 04:30 UTC, from two weeks ago;
    // next week's occurrence is excluded.
    const std::string weekly = fmt::format(
        "BEGIN:VEVENT\r\nUID:weekly-1\r\nSUMMARY:Weekly "
        "sync\r\nDTSTART;TZID=Asia/Kolkata:{0}T100000\r\n"
        "DTEND;TZID=Asia/Kolkata:{0}T110000\r\nRRULE:FREQ=WEEKLY\r\nEXDATE;TZID=Asia/"
        "Kolkata:{1}T100000\r\n"
        "ATTENDEE;CN=Ann Lee:mailto:ann@example.com\r\nATTENDEE:MAILTO:bo@example.com\r\n"
        "ORGANIZER;CN=Dana:mailto:dana@example.com\r\nLOCATION:Room 4\r\nDESCRIPTION:Agenda\\, "
        "first\r\n"
        "END:VEVENT\r\n",
        ical_day(-14), ical_day(7));
    const std::string all_day = fmt::format(
        "BEGIN:VEVENT\r\nUID:holiday\r\nSUMMARY:Holiday\r\nDTSTART;VALUE=DATE:{}\r\nDTEND;VALUE="
        "DATE:{}\r\n"
        "END:VEVENT\r\n",
        ical_day(1), ical_day(2));
    const std::string past = fmt::format(
        "BEGIN:VEVENT\r\nUID:past\r\nSUMMARY:Review\r\nDTSTART:{0}T120000Z\r\nDTEND:{0}T130000Z\r\n"
        "END:VEVENT\r\nBEGIN:VEVENT\r\nUID:gone\r\nSUMMARY:Cancelled\r\nSTATUS:CANCELLED\r\n"
        "DTSTART:{1}T120000Z\r\nDTEND:{1}T130000Z\r\nEND:VEVENT\r\n",
        ical_day(-3), ical_day(1));
    write(data() / "calendars" / "work.ics", calendar_file("Work", weekly + all_day));
    write(data() / "calendars" / "old.ics", calendar_file("", past));
    write(data() / "calendars" / "notes.txt", "not a calendar");
    write(
        data_home_ / "evolution" / "calendar" / "system" / "calendar.ics",
        calendar_file(
            "", fmt::format("BEGIN:VEVENT\r\nUID:evo\r\nSUMMARY:Dentist\r\nDTSTART:{0}T150000Z\r\n"
                            "DURATION:PT30M\r\nEND:VEVENT\r\n",
                            ical_day(2))));

    // The weekly occurrences that overlap a window, computed here from the UTC day.
    const int64_t first = midnight(-14) + 4 * kHour + 30 * 60'000;
    auto weekly_in = [&](int64_t from, int64_t to) {
        std::vector<int64_t> starts;
        for (int k = 0; k < 5; ++k) {
            const int64_t start = first + k * 7 * kDay;
            if (k != 3 && start < to && start + kHour > from) starts.push_back(start);
        }
        return starts;
    };
    struct Case {
        int64_t hours;
        std::vector<std::string> others;  // the other titles, in order of start
    };
    const int64_t now = now_ms();
    const Case cases[] = {
        {24, {"Holiday"}},
        {336, {"Holiday", "Dentist"}},
        {-168, {"Review"}},
    };
    for (const Case& c : cases) {
        auto events = c.hours > 0 ? upcoming_events(program("kovalune-calendar"), c.hours)
                                  : past_events(program("kovalune-calendar"), -c.hours);
        ASSERT_TRUE(events) << events.error();
        const int64_t from = c.hours > 0 ? now : now + c.hours * kHour;
        const int64_t to = c.hours > 0 ? now + c.hours * kHour : now;
        std::vector<int64_t> weekly_starts;
        std::vector<std::string> others;
        for (const Event& e : *events) {
            if (e.title == "Weekly sync") {
                weekly_starts.push_back(e.start);
                EXPECT_EQ(e.end - e.start, kHour);
                EXPECT_EQ(e.id, "weekly-1@" + std::to_string(e.start));
                EXPECT_EQ(e.attendees, (std::vector<std::string>{"Ann Lee", "bo@example.com"}));
                EXPECT_EQ(e.organizer, "Dana");
                EXPECT_EQ(e.location, "Room 4");
                EXPECT_EQ(e.notes, "Agenda, first");
                EXPECT_EQ(e.calendar, "Work");
                if (c.hours > 0) {
                    EXPECT_TRUE(e.question.ends_with(
                        "with Ann Lee, bo@example.com. What do I know about the people "
                        "and the topic, what did we last discuss or decide, and what is "
                        "still open?"));
                }
            } else {
                others.push_back(e.title);
            }
            if (e.title == "Holiday") {
                EXPECT_TRUE(e.all_day);
                EXPECT_EQ(e.start, midnight(1));
                EXPECT_EQ(e.end, midnight(2));
                EXPECT_EQ(e.id, "holiday");
            }
            if (e.title == "Dentist") {
                EXPECT_EQ(e.calendar, "Personal");
                EXPECT_EQ(e.end - e.start, 30 * 60'000);
            }
            if (e.title == "Review") {
                EXPECT_EQ(e.calendar, "old");
            }
        }
        EXPECT_EQ(weekly_starts, weekly_in(from, to)) << c.hours;
        EXPECT_EQ(others, c.others) << c.hours;
        for (size_t i = 1; i < events->size(); ++i)
            EXPECT_LE((*events)[i - 1].start, (*events)[i].start);
    }
}

TEST_F(HelperPrograms, TheCalendarHelperWithoutCalendarsOrWithABadArgument) {
    fs::remove_all(data() / "calendars");
    auto none = upcoming_events(program("kovalune-calendar"), 24);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    auto bad = run_helper(program("kovalune-calendar"), "soon", 10s);
    ASSERT_TRUE(bad) << bad.error();
    EXPECT_TRUE(Json::parse(*bad).contains("error")) << *bad;
}

TEST_F(HelperPrograms, TheContactsHelperReadsVCards) {
    write(data() / "contacts" / "a.vcf",
          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Robert "
          "Jones\r\nN:Jones;Robert;;;\r\nNICKNAME:Bob,Bobby\r\nEND:VCARD\r\n"
          "BEGIN:VCARD\nVERSION:4.0\nitem1.N;CHARSET=UTF-8:Park;Ann\\, Marie;;;\nEND:VCARD\n");
    write(data() / "contacts" / "b.VCF",
          "BEGIN:VCARD\r\nVERSION:2.1\r\nN:M\r\n "
          "üller;Jürgen\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Only Shown\r\nEND:VCARD\r\n");
    auto out = run_helper(program("kovalune-contacts"), "", 10s);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(Json::parse(*out), Json::parse(R"({"contacts":[
        {"given":"Robert","family":"Jones","nickname":"Bob"},
        {"given":"Ann, Marie","family":"Park","nickname":""},
        {"given":"Jürgen","family":"Müller","nickname":""},
        {"given":"","family":"","nickname":""}]})"));
}

}  // namespace
}  // namespace kv::integrations
