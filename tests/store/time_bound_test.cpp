// The time bound of a search's statements, on a real connection: a statement still running at
// the bound stops with the bound's sentence; outside a bound, and after one ends, statements run
// to their end; a bound made inside another leaves the outer one in force.
#include "store/time_bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "store/db.h"

namespace kv::store {
namespace {

using namespace std::chrono_literals;

// Counts to `n` one row at a time: a statement that runs as long as `n` makes it.
constexpr std::string_view kCount =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?1) SELECT "
    "count(*) FROM c";
// Never ends by itself.
constexpr std::string_view kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

Result<int64_t> count_to(Connection& db, int64_t n) {
    Statement select = KV_TRY(db.prepare(kCount));
    select.bind(1, n);
    KV_TRY(select.step());
    return select.int64(0);
}

TEST(TimeBound, AStatementPastTheBoundStopsWithItsSentence) {
    auto db = Connection::open(":memory:");
    ASSERT_TRUE(db) << db.error();
    {
        const TimeBound bound(*db, 50ms, "stopped: too long");
        Statement endless = *db->prepare(kEndless);
        auto stepped = endless.step();
        ASSERT_FALSE(stepped);
        EXPECT_EQ(stepped.error(), "stopped: too long");
        // Every later statement of the bound is stopped too: the search as a whole is over.
        auto after = count_to(*db, 1'000'000);
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error(), "stopped: too long");
    }
    // Once the bound has ended the connection runs statements to their end again.
    EXPECT_EQ(count_to(*db, 1'000'000).value_or(-1), 1'000'000);
}

TEST(TimeBound, AStatementWithinTheBoundRunsToItsEnd) {
    auto db = Connection::open(":memory:");
    ASSERT_TRUE(db) << db.error();
    const TimeBound bound(*db);
    EXPECT_EQ(count_to(*db, 100'000).value_or(-1), 100'000);
    EXPECT_EQ(std::string(kSearchTooLong),
              "The search took longer than 2 seconds and was stopped. Try fewer or longer words.");
}

TEST(TimeBound, AnInnerBoundLeavesTheOuterOneInForce) {
    auto db = Connection::open(":memory:");
    ASSERT_TRUE(db) << db.error();
    const TimeBound outer(*db, 50ms, "outer");
    {
        const TimeBound inner(*db, 1h, "inner");
        Statement endless = *db->prepare(kEndless);
        auto stepped = endless.step();
        ASSERT_FALSE(stepped);
        EXPECT_EQ(stepped.error(), "outer");
    }
    // The inner one's end did not lift the outer one.
    Statement endless = *db->prepare(kEndless);
    auto stepped = endless.step();
    ASSERT_FALSE(stepped);
    EXPECT_EQ(stepped.error(), "outer");
}

TEST(TimeBound, AnInterruptWithoutABoundKeepsSQLitesWords) {
    auto db = Connection::open(":memory:");
    ASSERT_TRUE(db) << db.error();
    Statement endless = *db->prepare(kEndless);
    std::atomic<bool> done{false};
    std::thread stop([&] {
        // Again until it lands: an interrupt before the statement starts does nothing.
        while (!done.load()) {
            sqlite3_interrupt(db->handle());
            std::this_thread::sleep_for(10ms);
        }
    });
    auto stepped = endless.step();
    done = true;
    stop.join();
    ASSERT_FALSE(stepped);
    EXPECT_EQ(stepped.error(), "interrupted");
}

}  // namespace
}  // namespace kv::store
