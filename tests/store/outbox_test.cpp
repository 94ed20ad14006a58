// The organisation outbox as the store reads it back.
#include <gtest/gtest.h>

#include "store/outbox_entry.h"
#include "support/store_fixture.h"

namespace kv::store {
namespace {

using Outbox = testing::StoreTest;

TEST_F(Outbox, EveryRowWithAllItsValuesTheEarliestDueFirst) {
    auto empty = store().outbox_entries();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());

    exec(
        "INSERT INTO sync_outbox(kind, item_id, op, hash, attempts, next_at, last_error, body, "
        "reason, enqueued_at) "
        "VALUES ('memory', 7, 'upsert', 'h7', 2, 5000, 'status code 503', '{\"id\":7}', 'kept', "
        "100), "
        "('task', 3, 'delete', 'h3', 0, 1000, '', '{}', '', 200)");
    auto entries = store().outbox_entries();
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 2u);
    const store::OutboxEntry& first = (*entries)[0];
    EXPECT_EQ(first.kind, "task");
    EXPECT_EQ(first.item_id, 3);
    EXPECT_EQ(first.op, "delete");
    EXPECT_EQ(first.next_at, 1000);
    const store::OutboxEntry& second = (*entries)[1];
    EXPECT_EQ(second.kind, "memory");
    EXPECT_EQ(second.hash, "h7");
    EXPECT_EQ(second.attempts, 2);
    EXPECT_EQ(second.next_at, 5000);
    EXPECT_EQ(second.last_error, "status code 503");
    EXPECT_EQ(second.body, "{\"id\":7}");
    EXPECT_EQ(second.reason, "kept");
    EXPECT_EQ(second.enqueued_at, 100);
}

}  // namespace
}  // namespace kv::store
