// The memory of one activity as the memory engine extracts and cleans it, before it is stored
// by Store::save_memory (store/memory_save.cpp). A plain value; the save only reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "store/facts.h"

namespace kv::store {

struct ExtractedMemory {
    std::vector<NewFact> facts;
    std::string kind;  // "sensitive" for a memory that the secret scan replaced whole
    std::string title;
    std::string summary;
    std::vector<std::string> people;
    std::vector<std::string> organizations;
    std::vector<std::string> dates;
    std::vector<std::string> numbers;
    std::vector<std::string> projects;
    std::vector<std::string> tasks;
    std::vector<std::string> task_owners;  // beside `tasks`; a position past its end is no owner
    std::vector<std::string> decisions;
    std::string model;
    double confidence = 0.0;
    int64_t dropped = 0;
    bool keep = false;  // false: stored without its model facts and tasks
    bool operator==(const ExtractedMemory&) const = default;
};

class Store;

// The activity's group key (store::group_key of its app name, window title and address); no
// activity is the no-row error. A function of the Store rather than a member, so that it does
// not hide the snapshot code's own helper of that name inside the Store's members.
[[nodiscard]] Result<std::string> activity_source(Store& store, int64_t activity_id);

// The kind of a memory whose content was removed as a secret.
inline constexpr std::string_view kSensitiveKind = "sensitive";

// The most model facts a save considers, and the time within which an open task with mostly
// the same words makes a new task a duplicate.
inline constexpr size_t kModelFactLimit = 8;
inline constexpr int64_t kOpenTaskWindowMs = 5'184'000'000;  // 60 days

}  // namespace kv::store
