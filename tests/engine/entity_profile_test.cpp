#include "engine/entity_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/writer_world.h"

namespace kv::engine {
namespace {

using testing::local_instant;

class EntityProfile : public ::testing::Test, public testing::WriterWorld {
  protected:
    Result<WrittenRecap> profile(int64_t id, bool force,
                                 std::vector<std::string>* pieces = nullptr) {
        runtime::TokenFn sink;
        if (pieces) sink = [pieces](std::string_view piece) { pieces->emplace_back(piece); };
        return refresh_entity_profile(state(), AskWorld::env, id, force, sink);
    }
    void stored(int64_t id, const std::string& text, int64_t at, int64_t last_seen) {
        exec(fmt::format(
            "UPDATE entities SET profile = '{}', profile_at = {}, last_seen = {} WHERE id = {}",
            text, at, last_seen, id));
    }
    std::pair<std::string, int64_t> row(int64_t id) {
        auto held = base::lock(state().store);
        auto select = held->db().prepare("SELECT profile, profile_at FROM entities WHERE id = ?1");
        EXPECT_TRUE(select);
        select->bind(1, id);
        auto stepped = select->step();
        EXPECT_TRUE(stepped && *stepped);
        return {select->text(0), select->int64(1)};
    }
};

TEST(ProfileQuestion, TheKindChoosesTheWords) {
    EXPECT_TRUE(profile_question("person", "Priya Nair")
                    .starts_with("Who is Priya Nair? Write a profile:"));
    EXPECT_TRUE(profile_question("org", "Acme").starts_with("What is Acme? Write a profile:"));
    EXPECT_TRUE(profile_question("project", "Atlas")
                    .starts_with("What is the state of Atlas? Write a profile:"));
}

TEST_F(EntityProfile, AFreshStoredProfileIsOnePieceWithoutAModelCall) {
    const int64_t priya = entity("person", "Priya Nair", 4);
    stored(priya, "Priya leads procurement.", 5'000, 5'000);  // written at the last sighting: fresh
    std::vector<std::string> pieces;
    auto fresh = profile(priya, false, &pieces);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(fresh->text, "Priya leads procurement.");
    EXPECT_TRUE(fresh->sources.empty());
    EXPECT_EQ(pieces, std::vector<std::string>{"Priya leads procurement."});
    EXPECT_TRUE(chats().empty());
}

TEST_F(EntityProfile, StaleEmptyOrForcedProfilesAreWrittenAndStored) {
    const int64_t priya = entity("person", "Priya Nair", 4);
    link(memory_for("Tender call with Priya Nair", local_instant("2025-03-06 10:00")), priya);
    answer({"Priya Nair ", "runs procurement [1]."});

    stored(priya, "Old profile.", 5'000, 6'000);  // seen again since
    auto stale = profile(priya, false);
    ASSERT_TRUE(stale) << stale.error();
    EXPECT_EQ(stale->text, "Priya Nair runs procurement [1].");
    EXPECT_EQ(row(priya), std::make_pair(std::string("Priya Nair runs procurement [1]."), now));
    const size_t asked = chats().size();
    ASSERT_GE(asked, 1u);
    EXPECT_NE(user_message(asked - 1).find("Who is Priya Nair?"), std::string::npos);

    stored(priya, "", now, 0);  // an empty profile counts as none
    ASSERT_TRUE(profile(priya, false));
    EXPECT_GT(chats().size(), asked);

    stored(priya, "Fresh.", now, 0);
    const size_t before = chats().size();
    ASSERT_TRUE(profile(priya, true));  // force writes anew
    EXPECT_GT(chats().size(), before);
    EXPECT_EQ(row(priya).first, "Priya Nair runs procurement [1].");
}

TEST_F(EntityProfile, AnUnknownIdIsTheStoresErrorWithNothingSent) {
    std::vector<std::string> pieces;
    auto unknown = profile(999, false, &pieces);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), store::kNoRows);
    EXPECT_TRUE(pieces.empty());
    EXPECT_TRUE(chats().empty());
}

TEST_F(EntityProfile, AFailedAnswerLeavesTheStoredProfile) {
    const int64_t acme = entity("org", "Acme", 4);
    link(memory_for("Acme contract", local_instant("2025-03-06 10:00")), acme);
    stored(acme, "Old.", 1, 2);
    fail_model(500);
    EXPECT_FALSE(profile(acme, false));
    EXPECT_EQ(row(acme).first, "Old.");
}

}  // namespace
}  // namespace kv::engine
