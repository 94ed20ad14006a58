// Capture's activities: each reading of the window in front (an `Observation`) extends the
// open activity, resumes one of the last eight left within 90 seconds, or starts a new one,
// and its text goes to the snapshot store at most once per 30 seconds per activity. Leaving a
// window before any text was stored and within 3 seconds deletes its row again.
//
// `observe` is the one entry point of the capture loop: it hands over what it read (program,
// title, address, text) and the scope of that window. The capture state belongs to the capture
// thread alone and needs no lock; `observe` and `finish_activity` run with the Store lock held
// by their caller.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "capture/observation.h"
#include "store/store.h"

namespace kv::capture {

// The longest stretch between two readings that still extends the open activity is the
// capture state's gap; these are the fixed lengths.
inline constexpr int64_t kResumeWindowMs = 90'000;
inline constexpr int64_t kTextIntervalMs = 30'000;
inline constexpr int64_t kTrivialVisitMs = 3'000;
inline constexpr std::size_t kRecentActivities = 8;

// The identity by which readings are matched to activities.
struct ActivityKey {
    std::string app;    // the program's path when known, else its name
    std::string title;  // clean_title of the window title, its secrets redacted
    std::optional<std::string> url;
    friend bool operator==(const ActivityKey&, const ActivityKey&) = default;
};

// An activity capture may still extend or resume.
struct OpenActivity {
    ActivityKey key;
    int64_t id = 0;
    // With the id, what tells the row apart from a later one that reuses a deleted row's id.
    int64_t started_at = 0;
    int64_t last_seen = 0;           // ms since 1970
    std::optional<int64_t> text_at;  // when a text was last handed to the snapshot store
};

// What capture calls out to beside the store; the capture loop fills them in. Either may be
// empty, and then nothing is done.
struct CaptureHooks {
    // Takes a screenshot for a new snapshot into the data folder's "shots" folder; the
    // picture's path, or none.
    std::function<std::optional<std::string>(const std::filesystem::path& data_dir,
                                             int64_t activity_id, int64_t at)>
        take_picture;
    // Told the app (key's app) of an activity deleted as a trivial visit (usage metering).
    std::function<void(std::string_view app)> trivial_discarded;
};

struct CaptureState {
    std::optional<OpenActivity> open;
    std::deque<OpenActivity> recent;  // oldest first, at most kRecentActivities
    // Set by the capture loop every cycle.
    int64_t gap_ms = 15'000;
    bool redact_contacts = true;
    bool screenshots = false;
    std::filesystem::path data_dir;  // the folder that holds the database file
    CaptureHooks hooks;
};

[[nodiscard]] ActivityKey copy_activity_key(const Observation& observation);

// Hands one reading (or none: paused, idle, excluded, unreadable) to the activities. Answers
// whether the set of activities changed (started, resumed, or closed without a successor),
// or the first database error; what was done before the error stays done.
[[nodiscard]] Result<bool> observe(CaptureState& state, store::Store& store,
                                   const std::optional<Observation>& observation, int64_t now,
                                   std::string_view scope);

// Closes the open activity: a trivial visit is deleted, any other becomes the newest recent
// one. Answers whether there was one.
[[nodiscard]] Result<bool> finish_activity(CaptureState& state, store::Store& store);

}  // namespace kv::capture
