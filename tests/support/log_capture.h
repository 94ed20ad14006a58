// Listens to the process-wide log for the life of the object and keeps every record that the
// program's log file would keep, as "LEVEL message" texts.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "diag/logger.h"

namespace kv::testing {

class LogCapture final : public base::log::Sink {
  public:
    explicit LogCapture(base::log::Level max = base::log::Level::Info)
        : previous_sink_(base::log::exchange_sink(this)), previous_level_(base::log::max_level()) {
        base::log::set_max_level(max);
    }
    ~LogCapture() override {
        base::log::exchange_sink(previous_sink_);
        base::log::set_max_level(previous_level_);
    }

    [[nodiscard]] bool enabled(base::log::Level level, std::string_view target) const override {
        return diag::keeps(level, target);
    }
    void write(const base::log::Record& record) override {
        if (!diag::keeps(record.level, record.target)) return;
        std::lock_guard guard(mutex_);
        messages_.emplace_back(record.message);
    }

    [[nodiscard]] std::vector<std::string> messages() const {
        std::lock_guard guard(mutex_);
        return messages_;
    }
    // Messages that contain `part`.
    [[nodiscard]] std::vector<std::string> matching(std::string_view part) const {
        std::vector<std::string> out;
        for (auto& m : messages())
            if (m.find(part) != std::string::npos) out.push_back(m);
        return out;
    }

  private:
    base::log::Sink* previous_sink_;
    base::log::Level previous_level_;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

}  // namespace kv::testing
