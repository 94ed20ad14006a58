// The why by meaning: the stand-in embedding server gives the why text a fixed vector, the
// memories carry vectors at known angles to it, and the similarities reach the signals' align
// feature and the day's alignment row.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/embedding_stand_in.h"
#include "engine/query_embedding.h"
#include "signals/alignment.h"
#include "signals/day_signals.h"
#include "signals/why.h"
#include "store/day_records.h"
#include "store/signal.h"
#include "support/scoped_time_zone.h"

namespace kv::signals {
namespace {

constexpr int64_t kNow = 1'741'168'800'000;  // 2025-03-05 10:00 UTC
constexpr size_t kDims = 768;
// The vector index keeps its vectors compactly: similarities come back within a few thousandths.

std::vector<float> at_angle(double similarity) {
    std::vector<float> v(kDims, 0.0f);
    v[0] = static_cast<float>(similarity);
    v[1] = static_cast<float>(std::sqrt(1.0 - similarity * similarity));
    return v;
}

class WhyAlignment : public testing::EmbeddingStandIn {
  protected:
    WhyAlignment() {
        llama_.configure(
            {{"vectors", {{{"contains", "Help small shops grow"}, {"vector", at_angle(1.0)}}}}});
        base::lock(state().settings)->purposeWhy = "  Help small shops grow ";
    }
    // A kept memory of an activity of today with its vector; its id.
    int64_t memory(const std::string& title, double similarity) {
        auto store = base::lock(state().store);
        auto& db = store->db();
        EXPECT_TRUE(db.exec(
            "INSERT INTO activities(app_name, window_title, started_at, ended_at) VALUES ('Mail', "
            "'" +
            title + "', " + std::to_string(kNow - 3'600'000) + ", " + std::to_string(kNow) + ")"));
        EXPECT_TRUE(db.exec(
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, keep, confidence, "
            "model, group_key) VALUES ((SELECT max(id) FROM activities), " +
            std::to_string(kNow) + ", 'email', '" + title + "', '', 1, 0.9, 'm', '" + title +
            "')"));
        const int64_t id = db.last_insert_rowid();
        EXPECT_TRUE(store->put_memory_vector(id, "nomic", at_angle(similarity)));
        return id;
    }
    testing::ScopedTimeZone utc_{"UTC"};
};

TEST_F(WhyAlignment, SimilaritiesReachTheAlignFeatureAndTheDay) {
    const int64_t close = memory("Shop owners meetup", 0.9);
    const int64_t half = memory("Pricing for bakeries", 0.42);
    memory("Car insurance", 0.0);
    const WhySimilarity why = why_similarity(state(), engine::embed_query);
    ASSERT_EQ(why.size(), 3u);
    EXPECT_NEAR(why.at(close), 0.9, 5e-3);
    EXPECT_NEAR(why.at(half), 0.42, 5e-3);

    auto row = update_alignment_day(state(), kNow, engine::embed_query);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->day, "2025-03-05");
    EXPECT_EQ(row->memories, 3);
    EXPECT_EQ(row->near, 1);  // 0.42 is not near for a day
    EXPECT_NEAR(row->score, (0.9 + 0.42) / 3, 5e-3);
    EXPECT_EQ(base::lock(state().store)->alignment_days(1)->back(), *row);

    // A task of the 0.42 memory is near the why for a signal (from 0.4 on).
    ASSERT_TRUE(base::lock(state().store)
                    ->db()
                    .exec("INSERT INTO tasks(memory_id, text, normalized, created_at) VALUES (" +
                          std::to_string(half) +
                          ", 'Send the bakery prices', 'send the bakery prices', " +
                          std::to_string(kNow) + ")"));
    auto kept = rebuild_day(state(), kNow, engine::embed_query);
    ASSERT_TRUE(kept) << kept.error();
    auto signals = base::lock(state().store)->signals_of_day("2025-03-05");
    ASSERT_TRUE(signals && signals->size() == 1u);
    EXPECT_NEAR(signals->front().features.at("align"), 0.42, 5e-3);
    EXPECT_EQ(signals->front().reason,
              "someone is waiting · near your why");  // an email without people
}

}  // namespace
}  // namespace kv::signals
