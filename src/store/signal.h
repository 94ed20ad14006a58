// One of the day's signals (ranked loose ends: open tasks, dates, people, threads, events) as
// read from the table `signals`, in rank order for a day. A plain value, copied freely.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kv::store {

struct Signal {
    int64_t id = 0;
    std::string day;   // the local day key, "YYYY-MM-DD"
    std::string kind;  // "task", "event", "date", "person", "thread" or "memory"
    int64_t ref_id = 0;  // the record the signal is about, in the table its kind names
    int64_t activity_id = 0;
    std::string title;
    std::string reason;  // may be empty
    double score = 0;
    int64_t rank = 0;
    std::string state = "open";  // "open", "pinned", "done" or "noise"
    std::map<std::string, double> features;  // feature name to value
};

}  // namespace kv::store
