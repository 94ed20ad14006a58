// The organisation's announcements raised once each: which ones, in which words, what the
// server is told, with the extras in a real store and the stand-in server.
#include <gtest/gtest.h>

#include "engine/raise_announcements.h"
#include "sync/sync_cycle.h"
#include "sync/sync_fixture.h"

namespace kv::engine {
namespace {

using Json = nlohmann::json;

class Announcements : public testing::SeatedComputer {
  protected:
    void extras(const Json& announcements) {
        ASSERT_TRUE(
            store().set_setting(sync::kExtrasKey, Json{{"announcements", announcements}}.dump()));
    }
    void raise() {
        AnnouncementOutlets outlets;
        outlets.notch = [this](std::string_view kind, std::string_view title,
                               const std::vector<std::string>& lines) {
            pills_.push_back(std::string(kind) + "|" + std::string(title) + "|" +
                             (lines.empty() ? "" : lines[0]));
        };
        outlets.notify = [this](std::string_view title, std::string_view body) {
            notes_.push_back(std::string(title) + "|" + std::string(body));
        };
        raise_announcements(state(), keyring_, org_, outlets);
    }
    Json raised() { return Json::parse(setting(sync::kRaisedKey)); }
    std::vector<std::string> pills_, notes_;
};

TEST_F(Announcements, ImportantAndMustReadOnceEach) {
    extras({{{"id", "n"}, {"level", "normal"}, {"title", "Lunch"}},
            {{"id", "i"},
             {"level", "important"},
             {"title", "Office move"},
             {"body", "Friday <b>&</b>"}},
            {{"id", "m"},
             {"level", "must_read"},
             {"title", "Security"},
             {"body", std::string(500, 'x')}},
            {{"id", "c"}, {"level", "Important"}, {"title", "Capital"}},
            {{"id", 7}, {"level", "must_read"}, {"title", "Number id"}},
            {{"id", "e"}, {"level", "must_read"}},
            {{"id", "i"}, {"level", "important"}, {"title", "Repeat"}}});
    raise();
    EXPECT_EQ(pills_,
              (std::vector<std::string>{"brief|Office move|Friday <b>&</b>",
                                        "brief|Must read: Security|" + std::string(160, 'x'),
                                        "brief|Must read: |"}));
    EXPECT_EQ(notes_, (std::vector<std::string>{"Office move|Friday &lt;b&gt;&amp;&lt;/b&gt;",
                                                "Must read: Security|" + std::string(160, 'x'),
                                                "Must read: |"}));
    EXPECT_EQ(raised(), Json::parse(R"(["i","m","e"])"));
    const Json report = server_.last_body_of("/api/sync/org");
    EXPECT_EQ(report, Json::parse(R"({"action":"seen","announcementIds":["i","m","e"]})"));

    // The same extras again: nothing raised, written or sent.
    const size_t requests = server_.requests().size();
    raise();
    EXPECT_EQ(pills_.size(), 3u);
    EXPECT_EQ(server_.requests().size(), requests);
}

TEST_F(Announcements, CutAtCharactersAndNoReportWhenNotAllowed) {
    std::string body;
    for (int i = 0; i < 200; ++i) body += "\u00e9";
    extras({{{"id", "a"}, {"level", "important"}, {"title", "T"}, {"body", body}}});
    base::lock(state().settings)->reportSeen = false;
    raise();
    ASSERT_EQ(pills_.size(), 1u);
    EXPECT_EQ(pills_[0], "brief|T|" + body.substr(0, 320));
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(raised(), Json::parse(R"(["a"])"));
}

TEST_F(Announcements, TheRaisedListKeepsTwoHundredAndEveryIdStillListed) {
    Json old = Json::array();
    for (int i = 0; i < 200; ++i) old.push_back("old" + std::to_string(i));
    ASSERT_TRUE(store().set_setting(sync::kRaisedKey, old.dump()));
    extras({{{"id", "new"}, {"level", "important"}, {"title", "T"}}});
    raise();
    Json kept = raised();
    EXPECT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept.front(), "old1");
    EXPECT_EQ(kept.back(), "new");

    // More than 200 listed at once: none of them comes back at the next pass.
    Json many = Json::array();
    for (int i = 0; i < 250; ++i)
        many.push_back({{"id", "m" + std::to_string(i)}, {"level", "must_read"}});
    extras(many);
    pills_.clear();
    raise();
    EXPECT_EQ(pills_.size(), 250u);
    pills_.clear();
    raise();
    EXPECT_TRUE(pills_.empty());
}

}  // namespace
}  // namespace kv::engine
