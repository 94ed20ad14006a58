// Usage metering: an opt-in local measurement log. When the marker file "meter-on" is in the
// data folder at start-up, one JSON line is appended to "meter.jsonl" there for every activity
// that the memory engine turns into a memory and for every activity that capture drops as
// trivial: sizes, timings, the model's decision, and how much the text repeats recent text.
// Nothing is ever sent anywhere, and with the marker absent nothing is written.
//
// Threads: `record` runs on the "memory-engine" and "meter-retro" threads, `record_discard` on
// the capture thread, all at once if need be. The queue of recently seen items is taken through
// `base::lock` and released before the file is touched; every line is written by its own
// open, one append of the whole line, and close, so lines from different threads never mix.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/lock.h"

namespace kv::meter {

inline constexpr std::string_view kMarkerFile = "meter-on";
inline constexpr std::string_view kMeterFile = "meter.jsonl";
inline constexpr size_t kQueueLimit = 600;
inline constexpr int64_t kDayMs = 86'400'000;

// The distinct runs of three consecutive words (`text_words`) of a text.
using Shingles = std::unordered_set<std::string>;

// What the engine hands over for one metered activity.
struct MeterEvent {
    std::string src;  // "live" from the memory engine, "retro" from the sweep
    std::string app;
    std::string text;  // the activity's text as given to the model
    std::string kind;  // the memory's kind
    int64_t activity = 0;
    int64_t at = 0;     // activity start, ms since 1970
    int64_t ended = 0;  // activity end, ms since 1970
    uint64_t prompt_chars = 0;
    uint64_t output_chars = 0;
    uint64_t model_ms = 0;
    double confidence = 0;
    bool output_estimated = false;
    bool keep = false;
    // Characters of the memory-extraction system prompt as it stands now (the engine's own).
    uint64_t system_chars = 0;
};

// One recently metered item.
struct Seen {
    std::string app;
    Shingles shingles;
    int64_t at = 0;
    bool keep = false;
};

[[nodiscard]] Shingles shingles_of(std::string_view text);
// Dice: 2·|A∩B| / (|A|+|B|); 0 when either set is empty.
[[nodiscard]] double similarity(const Shingles& a, const Shingles& b);
// ×100, rounded half away from zero, ÷100.
[[nodiscard]] double round2(double value);
// The best similarity between `set` and any kept item of the queue, never below `start`.
[[nodiscard]] double best_similarity(const std::deque<Seen>& queue, double start,
                                     const Shingles& set);

// The metering state of one data folder. The process keeps one (see `start`); tests make
// their own.
class Meter {
  public:
    explicit Meter(std::filesystem::path file) : file_(std::move(file)) {}

    // `logged` is the time the line is written, ms since 1970.
    void record(const MeterEvent& event, int64_t logged);
    void record_discard(std::string_view app, int64_t logged);

    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    base::Guarded<std::deque<Seen>> queue_;
};

// Turns metering on for the process when "meter-on" is in `data_dir`; otherwise does
// nothing. Once on, later calls change nothing.
void start(const std::filesystem::path& data_dir);
[[nodiscard]] bool is_on();

// Both return at once when metering is off.
void record(const MeterEvent& event);
void record_discard(std::string_view app);

}  // namespace kv::meter
