// Stand-in for the calendar helper "kovalune-calendar": takes one argument (hours ahead, or
// "-N" for the last N hours), logs it to "calendar-args.log" and answers from the behaviour
// file "calendar.json" beside it:
//   "events": [{"id", "title", "inMinutes", "minutes", "allDay", "attendees"}] events that
//             start inMinutes from now and last minutes (default 30), printed as {"events": [...]}
//   "error":  a text, printed as {"error": "..."}
//   "raw":    a text printed exactly as it stands (for answers that are not JSON)
//   "hang":   true: print nothing and never end (the caller's time-out must kill it)
//   "linger_ms": n: after printing the events, close both output streams and take n ms more
//             to end (a helper that tidies up after it has answered)
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <thread>

#include "standin_files.h"

int main(int argc, char** argv) {
    using nlohmann::json;
    kv::tools::log_arguments(argc, argv, "calendar-args.log");
    const json setup = kv::tools::behaviour("calendar.json");
    if (setup.value("hang", false)) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (setup.contains("raw")) {
        std::cout << setup["raw"].get<std::string>();
        return 0;
    }
    if (setup.contains("error")) {
        std::cout << json{{"error", setup["error"]}}.dump() << "\n";
        return 0;
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    json events = json::array();
    for (const json& given : setup.value("events", json::array())) {
        const int64_t start = now + given.value("inMinutes", int64_t{0}) * 60'000;
        json event = {{"id", given.value("id", "e")},
                      {"title", given.value("title", "")},
                      {"start", start},
                      {"end", start + given.value("minutes", int64_t{30}) * 60'000},
                      {"allDay", given.value("allDay", false)},
                      {"attendees", given.value("attendees", json::array())}};
        events.push_back(std::move(event));
    }
    std::cout << json{{"events", events}}.dump() << "\n";
    if (const int64_t linger = setup.value("linger_ms", int64_t{0}); linger > 0) {
        std::cout.flush();
        ::close(1);
        ::close(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(linger));
    }
    return 0;
}
