#include "runtime/request_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <set>

#include "base/clock.h"
#include "base/local_days.h"
#include "base/lock.h"
#include "base/log.h"
#include "platform/paths.h"
#include "runtime/file_util.h"
#include "runtime/log_target.h"

namespace kv::runtime {
namespace {

namespace fs = std::filesystem;

struct LogState {
    std::optional<fs::path> file;  // nothing: not known yet
    bool loaded = false;
    std::vector<AiRequestDay> rows;
};

base::Guarded<LogState>& state() {
    static base::Guarded<LogState> log;
    return log;
}

void ensure_loaded(LogState& log) {
    if (log.loaded) return;
    log.loaded = true;
    if (!log.file) {
        if (auto dir = platform::data_dir()) log.file = *dir / "ai-requests.json";
    }
    if (!log.file) return;
    std::ifstream in(*log.file, std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    log.rows = read_request_log(text);
}

}  // namespace

const json::Record<AiRequestDay>& AiRequestDay::json_record() {
    static const std::array fields{KV_JSON_FIELD(AiRequestDay, day),
                                   KV_JSON_FIELD(AiRequestDay, destination),
                                   KV_JSON_FIELD(AiRequestDay, count)};
    static const json::Record<AiRequestDay> record("AiRequestDay", fields);
    return record;
}

Result<AiRequestDay> AiRequestDay::deserialize(const json::Value& row) {
    return json::from_value<AiRequestDay>(row);
}

std::vector<AiRequestDay> read_request_log(std::string_view text) {
    std::vector<AiRequestDay> rows;
    std::vector<size_t> repeated;
    auto parsed = json::parse_noting_repeats(text, {"day", "destination", "count"}, repeated);
    if (!parsed || !parsed->is_array()) return rows;
    // One row that cannot be read costs that row alone, not the other days' counts.
    for (size_t i = 0; i < parsed->size(); ++i) {
        auto row = std::ranges::binary_search(repeated, i)
                       ? Result<AiRequestDay>(fail("a member of the row is given twice"))
                       : AiRequestDay::deserialize((*parsed)[i]);
        if (row) {
            rows.push_back(std::move(*row));
        } else {
            KV_WARN(kLog, "runtime: request log row {} skipped: {}", i, row.error());
        }
    }
    return rows;
}

std::string write_request_log(const std::vector<AiRequestDay>& rows) {
    return json::to_text(rows);
}

void retain_days_from(std::vector<AiRequestDay>& rows, std::string_view cutoff) {
    std::erase_if(rows,
                  [&](const AiRequestDay& row) { return std::string_view(row.day) < cutoff; });
}

void add_request(std::vector<AiRequestDay>& rows, std::string_view destination,
                 std::string_view day) {
    auto it = std::ranges::find_if(rows, [&](const AiRequestDay& row) {
        return row.day == day && row.destination == destination;
    });
    if (it != rows.end()) {
        ++it->count;
    } else {
        rows.push_back({std::string(day), std::string(destination), 1});
    }
    std::set<std::string> days;
    for (const auto& row : rows) days.insert(row.day);
    if (days.size() > 7) {
        auto seventh_newest = std::prev(days.end(), 7);
        retain_days_from(rows, *seventh_newest);
    }
}

std::string local_day(int64_t ms) {
    return base::local_day(ms);
}

void open_request_log(fs::path file) {
    auto log = base::lock(state());
    *log = LogState{std::move(file), false, {}};
}

void count_request(std::string_view destination) {
    auto log = base::lock(state());
    ensure_loaded(*log);
    add_request(log->rows, destination, local_day(base::now_ms()));
    if (!log->file) return;
    if (auto saved = replace_file(*log->file, write_request_log(log->rows)); !saved)
        KV_WARN(kLog, "runtime: could not save the request log: {}", saved.error());
}

std::vector<AiRequestDay> load_request_log() {
    std::vector<AiRequestDay> copy;
    {
        auto log = base::lock(state());
        ensure_loaded(*log);
        copy = log->rows;
    }
    std::ranges::sort(copy, [](const AiRequestDay& a, const AiRequestDay& b) {
        if (a.day != b.day) return a.day > b.day;
        return a.destination < b.destination;
    });
    return copy;
}

}  // namespace kv::runtime
