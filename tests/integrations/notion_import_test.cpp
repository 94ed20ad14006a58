// The Notion import, export and disconnection over a real encrypted store, with the stand-in
// Notion API (tools/kv_notion_server) on 127.0.0.1 and the token in a keyring held in memory.
#include "integrations/notion_import.h"

#include <gtest/gtest.h>

#include "engine/engine_state.h"
#include "integrations/service_standin.h"
#include "support/log_capture.h"
#include "sync/membership.h"

namespace kv::integrations {
namespace {

using Json = nlohmann::json;
constexpr int64_t kNow = 1'750'000'000'000;
constexpr int64_t kMinute = 60'000;

Json shared_pages(int count, const std::string& edited = "2024-05-01T09:30:00.000Z") {
    Json out = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string id = "page-" + std::to_string(i);
        out.push_back({{"id", id},
                       {"title", "Page " + std::to_string(i)},
                       {"edited", edited},
                       {"blocks", {{{"type", "paragraph"}, {"text", "The text of " + id}}}}});
    }
    return out;
}

class NotionImport : public ::testing::Test {
  protected:
    NotionImport() {
        forget_notion_failures();
        base::lock(notion_queue())->clear();
        base::lock(state().settings)->notionEnabled = true;
        EXPECT_TRUE(vault::set(engine_.keyring, vault::kNotionEntry, "tok"));
    }
    ~NotionImport() override { sync::membership::remember(std::nullopt); }

    state::AppState& state() { return engine_.state(); }
    Result<bool> run(bool force = false, int64_t now = kNow) {
        return import_notion(state(), engine_.keyring, force, now);
    }
    std::string detail() { return engine_.status().notion_detail; }
    int64_t rows() { return base::lock(state().store)->count_files_under(kNotionPrefix).value(); }
    int64_t searches() {
        int64_t n = 0;
        for (const auto& t : notion_.targets()) n += t == "POST /v1/search";
        return n;
    }

    testing::EngineState engine_;
    testing::ServiceStandin notion_{"kv_notion_server", kNotionApiVariable, "/v1"};
    testing::LogCapture log_;
};

TEST_F(NotionImport, TwentyChangedPagesAreReadEightAtATime) {
    notion_.behave({{"pages", shared_pages(20)}});
    struct Step {
        int64_t now;
        bool work;
        int64_t rows;
        std::string detail;
    };
    const Step steps[] = {
        {kNow, true, 8, "12 pages to import"},
        {kNow + 1, true, 16, "4 pages to import"},
        {kNow + 2, true, 20, "20 pages"},
        {kNow + 3, false, 20, "20 pages"},            // listed less than 30 minutes ago
        {kNow + 30 * kMinute, true, 20, "20 pages"},  // listed again: nothing changed
    };
    for (const Step& step : steps) {
        EXPECT_EQ(run(false, step.now), step.work) << step.detail;
        EXPECT_EQ(rows(), step.rows) << step.detail;
        EXPECT_EQ(detail(), step.detail);
    }
    EXPECT_EQ(searches(), 2);
    EXPECT_EQ(base::lock(state().settings)->notionLastSyncAt, kNow + 30 * kMinute);
    EXPECT_EQ(log_.matching("notion: 0 pages to import").size(), 1u);
    auto chunk = base::lock(state().store)
                     ->db()
                     .query_text(
                         "SELECT c.text FROM file_chunks c JOIN files f ON f.id = c.file_id WHERE "
                         "f.path = 'notion://page-7'");
    ASSERT_TRUE(chunk && *chunk) << (chunk ? "no row" : chunk.error());
    EXPECT_NE((*chunk)->find("The text of page-7"), std::string::npos);

    // An edited page is read again; a page no longer shared loses its row.
    Json changed = shared_pages(19);
    changed[5]["edited"] = "2024-06-01T10:00:00+02:00";
    changed[5]["blocks"][0]["text"] = "Rewritten";
    notion_.behave({{"pages", changed}});
    EXPECT_EQ(run(true, kNow + 31 * kMinute), true);
    EXPECT_EQ(rows(), 19);
    EXPECT_EQ(log_.matching("notion: removed 1 pages no longer shared").size(), 1u);
    EXPECT_EQ(log_.matching("notion: 1 pages to import").size(), 1u);
    auto mtime = base::lock(state().store)
                     ->db()
                     .query_int64("SELECT mtime FROM files WHERE path = 'notion://page-5'");
    EXPECT_EQ(**mtime, 1'717'228'800'000);  // 08:00 UTC
}

// The warning names the page by its id: a page's title is the user's text, which the log
// keeps out.
TEST_F(NotionImport, APageThatCannotBeReadComesBackWithTheNextListing) {
    Json pages = shared_pages(3);
    pages[1]["title"] = "Salary review for Quillfeather";
    notion_.behave({{"pages", pages}, {"failBlocks", {"page-1"}}});
    EXPECT_EQ(run(), true);
    EXPECT_EQ(rows(), 2);
    ASSERT_EQ(log_.matching("notion: page page-1: Notion: ").size(), 1u);
    EXPECT_EQ(log_.matching("Quillfeather"), std::vector<std::string>{});
    notion_.behave({{"pages", shared_pages(3)}});
    EXPECT_EQ(run(true, kNow + 1), true);
    EXPECT_EQ(log_.matching("notion: 1 pages to import").size(), 1u);
    EXPECT_EQ(rows(), 3);
}

TEST_F(NotionImport, AFailedListingIsTriedAgainAfterFiveMinutesAndWarnedOnce) {
    notion_.behave({{"answers", {{"/v1/search", {{"status", 500}}}}}});
    EXPECT_FALSE(notion_engine_step(state(), engine_.keyring, kNow));
    const std::string error = detail();
    EXPECT_TRUE(error.starts_with("Notion: ")) << error;
    EXPECT_FALSE(notion_engine_step(state(), engine_.keyring, kNow + 4 * kMinute));
    EXPECT_EQ(searches(), 1);
    EXPECT_FALSE(notion_engine_step(state(), engine_.keyring, kNow + 5 * kMinute));
    EXPECT_EQ(searches(), 2);
    EXPECT_EQ(log_.matching("notion: Notion: ").size(), 1u);  // the same text is not repeated
    EXPECT_EQ(base::lock(state().settings)->notionLastSyncAt, 0);
    // Sync now always lists.
    EXPECT_FALSE(run(true, kNow + 5 * kMinute + 1));
    EXPECT_EQ(searches(), 3);
    notion_.behave({{"answers", {{"/v1/search", {{"status", 503}}}}}});
    EXPECT_FALSE(notion_engine_step(state(), engine_.keyring, kNow + 11 * kMinute));
    EXPECT_EQ(log_.matching("notion: Notion: ").size(), 2u);
    // After a good listing the same failure is news again.
    notion_.behave({});
    EXPECT_TRUE(notion_engine_step(state(), engine_.keyring, kNow + 17 * kMinute));
    notion_.behave({{"answers", {{"/v1/search", {{"status", 503}}}}}});
    EXPECT_FALSE(notion_engine_step(state(), engine_.keyring, kNow + 48 * kMinute));
    EXPECT_EQ(log_.matching("notion: Notion: ").size(), 3u);
}

// A last listing ahead of the clock (it was set back since) does not hold the next one until the
// clock passes it again.
TEST_F(NotionImport, AClockSetBackMakesTheListingDueAtOnce) {
    notion_.behave({{"pages", shared_pages(1)}});
    constexpr int64_t kTwoDaysBack = kNow - 2 * 1'440 * kMinute;
    struct Case {
        const char* what;
        int64_t at;
        int64_t searches;
    };
    const Case cases[] = {
        {"the first", kNow, 1},
        {"a minute on", kNow + kMinute, 1},
        {"two days back", kTwoDaysBack, 2},
        {"a minute on from there", kTwoDaysBack + kMinute, 2},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(run(false, c.at)) << c.what;
        EXPECT_EQ(searches(), c.searches) << c.what;
    }
}

TEST_F(NotionImport, NothingRunsWithoutTokenOrWhenOffOrForbidden) {
    ASSERT_TRUE(vault::remove(engine_.keyring, vault::kNotionEntry));
    EXPECT_EQ(run(true), false);
    EXPECT_EQ(detail(), "no token");
    base::lock(state().settings)->notionEnabled = false;
    base::lock(state().engine_status)->notion_detail.clear();
    EXPECT_EQ(run(true), false);
    EXPECT_EQ(detail(), "");
    // A seat without a policy forbids public services: the engine's calls do nothing, Sync
    // now says why.
    base::lock(state().settings)->notionEnabled = true;
    sync::membership::remember(store::OrgSeat{.orgId = "o", .orgName = "Org"});
    EXPECT_EQ(run(false), false);
    EXPECT_EQ(run(true).error(), kPublicServicesForbidden);
    EXPECT_TRUE(notion_.requests().empty());
}

TEST_F(NotionImport, ExportsUnderTheParentPage) {
    notion_.behave({{"url", "https://www.notion.so/Recap-1"}});
    EXPECT_EQ(export_to_notion(state(), engine_.keyring, "T", "x").error(), kNoParentPage);
    base::lock(state().settings)->notionParentPage = "not a page";
    EXPECT_EQ(export_to_notion(state(), engine_.keyring, "T", "x").error(), kNoParentPage);
    base::lock(state().settings)->notionParentPage =
        "https://www.notion.so/Home-0123456789abcdef0123456789abcdef";
    // Export looks at neither the switch nor the organisation.
    base::lock(state().settings)->notionEnabled = false;
    sync::membership::remember(store::OrgSeat{.orgId = "o", .orgName = "Org"});
    EXPECT_EQ(export_to_notion(state(), engine_.keyring, "T", "x"),
              "https://www.notion.so/Recap-1");
    const Json body = Json::parse(notion_.requests().back()["body"].get<std::string>());
    EXPECT_EQ(body["parent"]["page_id"], "01234567-89ab-cdef-0123-456789abcdef");
    ASSERT_TRUE(vault::remove(engine_.keyring, vault::kNotionEntry));
    EXPECT_EQ(export_to_notion(state(), engine_.keyring, "T", "x").error(), kNotionNotConnected);
}

TEST_F(NotionImport, DisconnectRemovesTokenQueueAndPages) {
    notion_.behave({{"pages", shared_pages(10)}});
    ASSERT_EQ(run(), true);
    ASSERT_EQ(rows(), 8);
    ASSERT_TRUE(vault::set(engine_.keyring, vault::kNotionWorkspaceEntry, "Acme"));
    base::lock(state().settings)->notionParentPage = "kept";
    ASSERT_TRUE(disconnect_notion(state(), engine_.keyring));
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(base::lock(notion_queue())->empty());
    EXPECT_EQ(detail(), "");
    EXPECT_FALSE(vault::get(engine_.keyring, vault::kNotionEntry));
    EXPECT_EQ(vault::get(engine_.keyring, vault::kNotionWorkspaceEntry),
              "Acme");  // the command's part
    const auto settings = *base::lock(state().settings);
    EXPECT_FALSE(settings.notionEnabled);
    EXPECT_EQ(settings.notionLastSyncAt, 0);
    EXPECT_EQ(settings.notionParentPage, "kept");
    EXPECT_EQ(log_.matching("notion: disconnected, removed 8 pages").size(), 1u);
}

}  // namespace
}  // namespace kv::integrations
