// The pill's meeting feeds: the text rules (feed items, names, attendee texts, note sections),
// the live feed slot, the recap over a real encrypted store, and the commands' answers.
#include "meetings/pill_feed.h"

#include <gtest/gtest.h>

#include "bridge/command_caller.h"
#include "commands/pill_feed_commands.h"
#include "engine/engine_state.h"
#include "store/meetings.h"
#include "store/memory_save.h"
#include "store/store.h"

namespace kv::meetings {
namespace {

using Strings = std::vector<std::string>;

TEST(MergeFeedItems, SkipsShortAndRepeatedItemsAndKeepsTheNewest) {
    Strings items{"Ship on Friday"};
    merge_feed_items(items,
                     {"ship on friday!", "  Ok ", "Hire two testers ",
                      "hire two testers for the launch", "Two", "Budget"},
                     3);
    EXPECT_EQ(items, (Strings{"Ship on Friday", "Hire two testers", "Budget"}));
    merge_feed_items(items, {"Plan B", "Plan C"}, 3);
    EXPECT_EQ(items, (Strings{"Budget", "Plan B", "Plan C"}));
    EXPECT_EQ(feed_item_key("  Ship   it, NOW! Zoë "), "ship it now zoë");
}

TEST(NamesMatch, FirstNamesAndFullNames) {
    struct Case {
        const char* a;
        const char* b;
        bool match;
    };
    const Case cases[] = {
        {"Anna Berg", "anna berg", true},  {"Anna", "Anna Berg", true}, {"Anna Berg", "Anna", true},
        {"Anna Berg", "Anna Lind", false}, {"Bo", "Bo Li", false},      {"Bo", "Bo", true},
        {"Annabel", "Anna", false},
    };
    for (const Case& c : cases) EXPECT_EQ(names_match(c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST(CleanAttendeeName, DropsRemarksAndAddressesAndReadsMailNames) {
    EXPECT_EQ(clean_attendee_name("  Anna Berg (Acme) "), "Anna Berg");
    EXPECT_EQ(clean_attendee_name("Anna Berg <anna@acme.com>"), "Anna Berg");
    EXPECT_EQ(clean_attendee_name("anna.berg@acme.com"), "Anna Berg");
    EXPECT_EQ(clean_attendee_name("jean-luc_picard@x.org"), "Jean Luc Picard");
    EXPECT_EQ(clean_attendee_name(" (room) "), "");
    // A mail name's words are cut at runs of white space; each begins with its first character's
    // full upper case and keeps the rest as written.
    struct Case {
        const char* attendee;
        const char* name;
    };
    const Case cases[] = {
        {"ada lovelace@x.org", "Ada Lovelace"},
        {"mcKay@x.org", "McKay"},
        {"ßen.ölund@x.org", "SSen Ölund"},
        {"jean\u00A0 o'neil\t@x.org", "Jean O'neil"},
        {"\t @x.org", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(clean_attendee_name(c.attendee), c.name) << c.attendee;
}

TEST(NoteSectionBullets, BulletsUnderMatchingHeadings) {
    const char* notes =
        "Intro line\n- not in a section\n**Action items**\n- [ ] Send the deck\r\nA paragraph.\n* "
        "[x] Book room\n"
        "- Next:\n## Decisions\n- Launch in May\nTo do:\n• [ ] [ ] Call Bo\n";
    EXPECT_EQ(note_section_bullets(notes, {"action", "to do"}),
              (Strings{"Send the deck", "Book room", "Next:", "Call Bo"}));
    EXPECT_EQ(note_section_bullets(notes, {"decision"}), Strings{"Launch in May"});
    EXPECT_TRUE(note_section_bullets("", {"action"}).empty());
}

TEST(PillLiveFeed, OneMeetingsFeedAtATime) {
    (void)pill_live_feed(std::nullopt);
    const PillRecall recall{"budget", "Budget review", "We cut 10%", 100, 7};
    PillLiveFeed feed = update_pill_live_feed(5, {"Launch in May"}, {"Anna sends the deck"},
                                              {"Can you join?"}, {recall, recall}, 1'000);
    EXPECT_EQ(feed.meeting_id, 5);
    EXPECT_EQ(feed.recalls.size(), 1u);
    EXPECT_EQ(feed.updated_at, 1'000);
    EXPECT_EQ(pill_live_feed(5), feed);
    feed = update_pill_live_feed(5, {"launch in may."}, {}, {}, {recall}, 2'000);
    EXPECT_EQ(feed.decisions, Strings{"Launch in May"});
    EXPECT_EQ(feed.recalls.size(), 1u);
    // Another meeting's feed starts empty and replaces it.
    PillLiveFeed empty;
    empty.meeting_id = 6;
    EXPECT_EQ(pill_live_feed(6), empty);
    EXPECT_TRUE(pill_live_feed(5).decisions.empty());
    std::vector<PillRecall> many;
    for (int64_t i = 0; i < 8; ++i) many.push_back({"t", "x", "y", i, i});
    EXPECT_EQ(update_pill_live_feed(6, {}, {}, {}, many, 3).recalls.front().activity_id, 2);
    EXPECT_EQ(
        json::to_text(PillLiveFeed{}),
        R"({"meetingId":null,"decisions":[],"actions":[],"questions":[],"recalls":[],"updatedAt":0})");
}

class PillRecapTest : public ::testing::Test {
  protected:
    int64_t meeting(int64_t start, std::optional<int64_t> ended, std::string status,
                    std::string notes) {
        auto store = base::lock(s.state().store);
        auto [id, activity] = store->insert_meeting("Weekly sync", start, "").value();
        EXPECT_TRUE(store->set_meeting_status(id, status, "", ended));
        EXPECT_TRUE(store->set_meeting_notes(id, notes, {}));
        return id;
    }
    testing::EngineState s;
};

TEST_F(PillRecapTest, TheNewestDoneMeetingWithinTheWindow) {
    const int64_t now = 100'000'000;
    const char* notes =
        "**Key points**\n- Budget is ready\n- Ship on Friday\n**Decisions**\n- Hire testers\n"
        "**Action items**\n- [ ] Anna: Send the deck\n";
    const int64_t old_one = meeting(1'000, now - commands::kRecapWindowMs, "done", notes);
    EXPECT_EQ(commands::pill_recap_at(s.state(), now, commands::kRecapWindowMs)->meeting_id,
              old_one);
    EXPECT_FALSE(commands::pill_recap_at(s.state(), now + 1, commands::kRecapWindowMs));
    (void)meeting(2'000, now - 10, "failed", "");
    const int64_t fresh = meeting(3'000, now - 100, "done", notes);
    const auto recap = commands::pill_recap_at(s.state(), now, commands::kRecapWindowMs);
    ASSERT_TRUE(recap);
    EXPECT_EQ(recap->meeting_id, fresh);
    EXPECT_EQ(recap->title, "Weekly sync");
    EXPECT_EQ(recap->summary, "Budget is ready Ship on Friday");
    EXPECT_EQ(recap->decisions, Strings{"Hire testers"});
    EXPECT_EQ(recap->todos, Strings{"Anna: Send the deck"});
    EXPECT_EQ(recap->notes, notes);
}

TEST(PillFeedCommands, AnswersThroughTheDispatcher) {
    testing::CommandCaller caller;
    state::AppState& state = caller.manage_state();
    EXPECT_EQ(caller.call("pill_recap"), "ok: null");
    EXPECT_EQ(
        caller.call("pill_live_feed"),
        R"(ok: {"meetingId":null,"decisions":[],"actions":[],"questions":[],"recalls":[],"updatedAt":0})");
    (void)update_pill_live_feed(41, {"Launch in May"}, {}, {}, {}, 5);
    {
        auto status = base::lock(*state.recording);
        status->recording = true;
        status->meeting_id = 41;
    }
    EXPECT_EQ(
        caller.call("pill_live_feed"),
        R"(ok: {"meetingId":41,"decisions":["Launch in May"],"actions":[],"questions":[],"recalls":[],"updatedAt":5})");
    base::lock(*state.recording)->recording = false;
    // Unknown people: known false; a title of two characters searches nothing.
    EXPECT_EQ(
        caller.call("pill_brief",
                    {{"title", "Hi"}, {"attendees", {"Anna Berg <anna@x.org>", "  ", "(x)"}}}),
        R"(ok: {"people":[{"name":"Anna Berg","known":false,"lastTitle":null,"lastAt":null}],"last":null,"open":[]})");
    EXPECT_EQ(caller.call("pill_brief", {{"title", "Hi"}}).substr(0, 7), "error: ");
}

}  // namespace
}  // namespace kv::meetings
