#include "meter/meter.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/clock.h"
#include "base/unicode.h"
#include "meter/text_words.h"

namespace kv::meter {
namespace {

std::atomic<Meter*> g_meter{nullptr};

// One open, one append of the whole line, one close; a failure loses the line.
void append_line(const std::filesystem::path& file, const nlohmann::json& line) {
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t n;
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
}

}  // namespace

Shingles shingles_of(std::string_view text) {
    auto words = text_words(text);
    Shingles set;
    for (size_t i = 0; i + 2 < words.size(); ++i)
        set.insert(words[i] + ' ' + words[i + 1] + ' ' + words[i + 2]);
    return set;
}

double similarity(const Shingles& a, const Shingles& b) {
    if (a.empty() || b.empty()) return 0.0;
    const Shingles& small = a.size() <= b.size() ? a : b;
    const Shingles& large = a.size() <= b.size() ? b : a;
    size_t common = 0;
    for (const auto& s : small) common += large.contains(s) ? 1 : 0;
    return 2.0 * static_cast<double>(common) / static_cast<double>(a.size() + b.size());
}

double round2(double value) {
    return std::round(value * 100.0) / 100.0;
}

double best_similarity(const std::deque<Seen>& queue, double start, const Shingles& set) {
    double best = start;
    for (const auto& item : queue)
        if (item.keep) best = std::max(best, similarity(item.shingles, set));
    return best;
}

void Meter::record(const MeterEvent& event, int64_t logged) {
    Shingles set = shingles_of(event.text);
    double dup_prev = 0.0;
    double dup_day = 0.0;
    {
        auto queue = base::lock(queue_);
        // Only the front is looked at: an item exactly a day older stays, and so does every
        // item behind the first one that stays.
        while (!queue->empty() && queue->front().at < event.at - kDayMs) queue->pop_front();
        for (auto it = queue->rbegin(); it != queue->rend(); ++it) {
            if (it->app != event.app) continue;
            if (!it->shingles.empty() && !set.empty())
                dup_prev = round2(similarity(it->shingles, set));
            break;
        }
        dup_day = round2(best_similarity(*queue, 0.0, set));
        queue->push_back(Seen{event.app, std::move(set), event.at, event.keep});
        if (queue->size() > kQueueLimit) queue->pop_front();
    }
    nlohmann::json line;
    line["activity"] = event.activity;
    line["app"] = event.app;
    line["at"] = event.at;
    line["confidence"] = round2(event.confidence);
    line["dup_day"] = dup_day;
    line["dup_prev"] = dup_prev;
    line["dwell_ms"] = std::max<int64_t>(0, event.ended - event.at);
    line["keep"] = event.keep;
    line["kind"] = event.kind;
    line["logged"] = logged;
    line["model_ms"] = event.model_ms;
    line["output_chars"] = event.output_chars;
    line["output_estimated"] = event.output_estimated;
    line["prompt_chars"] = event.prompt_chars;
    line["src"] = event.src;
    line["system_chars"] = event.system_chars;
    line["text_chars"] = base::char_count(event.text);
    line["v"] = 1;
    append_line(file_, line);
}

void Meter::record_discard(std::string_view app, int64_t logged) {
    nlohmann::json line;
    line["app"] = app;
    line["event"] = "discard_trivial";
    line["logged"] = logged;
    line["src"] = "capture";
    line["v"] = 1;
    append_line(file_, line);
}

void start(const std::filesystem::path& data_dir) {
    if (g_meter.load()) return;
    std::error_code ec;
    if (!std::filesystem::exists(data_dir / kMarkerFile, ec)) return;
    auto* meter = new Meter(data_dir / kMeterFile);  // lives for the rest of the process
    Meter* none = nullptr;
    if (!g_meter.compare_exchange_strong(none, meter)) delete meter;
}

bool is_on() {
    return g_meter.load() != nullptr;
}

void record(const MeterEvent& event) {
    if (Meter* meter = g_meter.load()) meter->record(event, base::now_ms());
}

void record_discard(std::string_view app) {
    if (Meter* meter = g_meter.load()) meter->record_discard(app, base::now_ms());
}

}  // namespace kv::meter
