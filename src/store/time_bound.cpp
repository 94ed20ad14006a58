#include "store/time_bound.h"

#include "store/db.h"

namespace kv::store {
namespace {

// The bound in force on this thread, if any. A connection is used by one thread at a time, and
// the bound is made and ended by that thread, so no lock is needed.
thread_local TimeBound* current_bound = nullptr;

// SQLite calls the handler every this many virtual machine steps; reading the clock that often
// costs nothing next to the steps themselves.
constexpr int kStepsBetweenChecks = 1'000;

}  // namespace

int time_bound_progress(void* bound) {
    auto* b = static_cast<TimeBound*>(bound);
    if (!b->expired_ && std::chrono::steady_clock::now() >= b->deadline_) b->expired_ = true;
    return b->expired_ ? 1 : 0;
}

TimeBound::TimeBound(Connection& db, std::chrono::milliseconds limit, std::string_view sentence)
    : deadline_(std::chrono::steady_clock::now() + limit), sentence_(sentence) {
    if (current_bound || !db.handle()) return;
    db_ = db.handle();
    current_bound = this;
    sqlite3_progress_handler(db_, kStepsBetweenChecks, time_bound_progress, this);
}

TimeBound::~TimeBound() {
    if (!db_) return;
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    current_bound = nullptr;
}

std::optional<std::string> time_bound_sentence(sqlite3* db) {
    const TimeBound* b = current_bound;
    if (!b || b->db_ != db || !b->expired_) return std::nullopt;
    return std::string(b->sentence_);
}

}  // namespace kv::store
