// The Notion client against the stand-in Notion API (tools/kv_notion_server) on 127.0.0.1, and
// its two readers, of edit times and of page ids.
#include "integrations/notion_client.h"

#include <gtest/gtest.h>

#include "integrations/service_address.h"
#include "integrations/service_standin.h"

namespace kv::integrations {
namespace {

using Json = nlohmann::json;

TEST(NotionTime, ReadsTheEditTimesOfTheApi) {
    constexpr int64_t kMay1 = 1'714'555'800'000;  // 2024-05-01 09:30 UTC
    const std::pair<std::string, std::optional<int64_t>> cases[] = {
        {"2024-05-01T09:30:00.000Z", kMay1},
        {"2024-05-01T09:30", kMay1},
        {"2024-05-01T09:30:00", kMay1},
        {"2024-05-01T09:30:07.999Z", kMay1 + 7'000},
        // Offsets are east of UTC: 11:30 at +02:00 is 09:30 UTC.
        {"2024-05-01T11:30:00+02:00", kMay1},
        {"2024-05-01T11:30:00.000+0200", kMay1},
        {"2024-05-01T11:30+02", kMay1},
        {"2024-05-01T04:00:00-05:30", kMay1},
        {"2024-05-01T09:30:00+2:00", kMay1},          // an offset that cannot be read counts as UTC
        {"2024-13-01T00:00:00Z", 1'735'689'600'000},  // = 2025-01-01
        {"2024-03-00T00:00:00Z", 1'709'164'800'000},  // = 2024-02-29
        {"+2024-05-01T09:30:00Z", kMay1},
        {"1969-12-31T23:59:59Z", -1'000},
        {"2024-05-01", std::nullopt},
        {"2024-05T09:30:00Z", std::nullopt},
        {"2024-05-01t09:30:00Z", std::nullopt},
        {"2024-05-01T09", std::nullopt},
        {"2024-05-01Txx:30", std::nullopt},
        {"", std::nullopt},
        // The last second a 64-bit count of milliseconds holds, and what lies beyond it.
        {"292278994-08-17T07:12:55Z", 9'223'372'036'854'775'000},
        {"292278994-08-17T07:12:56Z", std::nullopt},
        {"999999999999-01-01T00:00:00Z", std::nullopt},
        {"-999999999999-01-01T00:00:00Z", std::nullopt},
        {"99999999999999999-01-01T00:00:00Z", std::nullopt},
        {"2024-05-01T9999999999999999:00Z", std::nullopt},
        {"2024-05-01T00:00:9999999999999999Z", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_iso_time(text), expected) << text;
}

TEST(NotionPageId, FindsTheIdInAddressesAndIds) {
    const std::string id = "01234567-89ab-cdef-0123-456789abcdef";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://www.notion.so/acme/Project-notes-0123456789abcdef0123456789abcdef?pvs=4", id},
        {id, id},
        {"  0123456789abcdef0123456789abcdef  ", id},
        {"https://www.notion.so/Plan-0123456789ABCDEF0123456789abcdef#section",
         "01234567-89AB-CDEF-0123-456789abcdef"},
        // The page title's own hex letters come before the id: only the last 32 digits count.
        {"https://www.notion.so/Deadbeef-cafe-0123456789abcdef0123456789abcdef", id},
        {"https://www.notion.so/0123456789abcdef0123456789abcdef/", std::nullopt},
        {"Project notes", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(notion_page_id(text), expected) << text;
}

TEST(NotionAddress, OverridesOnlyForLoopbackOrHttps) {
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1:8080/v1", true},
        {"http://localhost:9/v1", true},
        {"http://[::1]:9/v1", true},
        {"https://notion.example/v1", true},
        {"http://127.0.0.1", true},
        {"http://example.com/v1", false},
        {"http://127.0.0.1.example.com/v1", false},
        {"http://localhost:1@example.com/v1", false},
        {"http://localhost:x/v1", false},
        {"ftp://127.0.0.1/v1", false},
        {"https://", false},
    };
    for (const auto& [url, accepted] : cases) EXPECT_EQ(acceptable_override(url), accepted) << url;
    testing::ScopedEnv env(kNotionApiVariable, "http://example.com/v1");
    EXPECT_EQ(notion_request("GET", "/users/me", "t").url, "https://api.notion.com/v1/users/me");
}

Json pages(int count) {
    Json out = Json::array();
    for (int i = 0; i < count; ++i) {
        out.push_back({{"id", "page-" + std::to_string(i)},
                       {"title", i == 3 ? "" : "Page " + std::to_string(i)},
                       {"edited", "2024-05-01T09:" + std::to_string(10 + i) + ":00.000Z"}});
    }
    return out;
}

class NotionApi : public ::testing::Test {
  protected:
    testing::ServiceStandin notion_{"kv_notion_server", kNotionApiVariable, "/v1"};
};

TEST_F(NotionApi, SearchesEveryBatchWithTheTokenAndTheVersion) {
    notion_.behave({{"pages", pages(20)}, {"batch", 8}});
    auto found = notion_search_pages("secret-token");
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 20u);
    EXPECT_EQ((*found)[0], (NotionPage{"page-0", "Page 0", 1'714'554'600'000}));
    EXPECT_EQ((*found)[3].title, "Untitled");
    const auto requests = notion_.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const Json& r : requests) {
        EXPECT_EQ(r["authorization"], "Bearer secret-token");
        EXPECT_EQ(r["notionVersion"], "2022-06-28");
        EXPECT_EQ(r["contentType"], "application/json");
    }
    const Json first = Json::parse(requests[0]["body"].get<std::string>());
    EXPECT_EQ(first, Json::parse(R"({"filter":{"property":"object","value":"page"},"page_size":100,
                                     "sort":{"direction":"descending","timestamp":"last_edited_time"}})"));
    EXPECT_EQ(Json::parse(requests[2]["body"].get<std::string>())["start_cursor"], "16");
}

TEST_F(NotionApi, StopsAtTwoThousandPages) {
    notion_.behave({{"pages", pages(2'050)}});
    auto found = notion_search_pages("t");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->size(), 2'000u);
    EXPECT_EQ(notion_.requests().size(), 20u);
}

TEST_F(NotionApi, AFailedBatchDropsTheWholeSearch) {
    notion_.behave({{"answers", {{"/v1/search", {{"status", 502}}}}}});
    auto found = notion_search_pages("t");
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().starts_with("Notion: ")) << found.error();
    EXPECT_NE(found.error().find("502"), std::string::npos) << found.error();
    notion_.behave({{"answers", {{"/v1/search", {{"status", 200}, {"body", "not json"}}}}}});
    found = notion_search_pages("t");
    ASSERT_FALSE(found);
    EXPECT_FALSE(found.error().starts_with("Notion")) << found.error();
}

TEST_F(NotionApi, ReadsBlocksAsLinesThreeLevelsDeep) {
    const Json blocks = Json::array({
        {{"type", "heading_2"}, {"text", "Plan"}},
        {{"type", "to_do"}, {"text", "  Call back "}},
        {{"type", "quote"}, {"text", "Keep it short"}},
        {{"raw",
          {{"object", "block"},
           {"type", "image"},
           {"image", {{"file", {}}}},
           {"has_children", false}}}},
        {{"raw", {{"object", "block"}, {"type", "divider"}, {"divider", Json::object()}}}},
        {{"type", "toggle"},
         {"text", "Details"},
         {"id", "t1"},
         {"children",
          Json::array({{{"type", "bulleted_list_item"},
                        {"text", "one"},
                        {"id", "t2"},
                        {"children",
                         Json::array({{{"type", "paragraph"},
                                       {"text", "two"},
                                       {"id", "t3"},
                                       {"children", Json::array({{{"type", "paragraph"},
                                                                  {"text", "too deep"}}})}}})}}})}},
        {{"type", "paragraph"}, {"text", "   "}},
        {{"type", "numbered_list_item"}, {"text", "last"}},
    });
    notion_.behave({{"pages", {{{"id", "p"}, {"title", "P"}, {"blocks", blocks}}}}, {"batch", 3}});
    std::string text;
    ASSERT_TRUE(notion_page_text("t", "p", 0, text));
    EXPECT_EQ(text, "# Plan\n- Call back\nKeep it short\nDetails\n- one\ntwo\n- last\n");
    EXPECT_EQ(notion_.targets().front(), "GET /v1/blocks/p/children?page_size=100");
    EXPECT_EQ(notion_.targets()[1], "GET /v1/blocks/p/children?page_size=100&start_cursor=3");
}

TEST_F(NotionApi, TheTextBudgetStopsOnlyTheDescent) {
    Json long_list = Json::array();
    for (int i = 0; i < 5; ++i)
        long_list.push_back(
            {{"type", "paragraph"},
             {"text", "line"},
             {"id", "c" + std::to_string(i)},
             {"children", Json::array({{{"type", "paragraph"}, {"text", "child"}}})}});
    notion_.behave({{"pages", {{{"id", "p"}, {"blocks", long_list}}}}, {"batch", 2}});
    // A list that begins below the budget is read whole, but past it no child list is read.
    std::string text(kPageTextBudget - 10, 'x');
    ASSERT_TRUE(notion_page_text("t", "p", 0, text));
    EXPECT_EQ(text.substr(kPageTextBudget - 10), "line\nchild\nline\nline\nline\nline\n");
    std::string full(kPageTextBudget + 1, 'x');
    notion_.forget_requests();
    ASSERT_TRUE(notion_page_text("t", "p", 0, full));
    EXPECT_EQ(full.size(), kPageTextBudget + 1);
    EXPECT_TRUE(notion_.requests().empty());
}

TEST_F(NotionApi, HasMoreWithoutACursorEndsTheList) {
    notion_.behave(
        {{"answers",
          {{"/v1/blocks/p/children",
            {{"body",
              R"({"results":[{"type":"paragraph","paragraph":{"rich_text":[{"plain_text":"a"}]}}],"has_more":true})"}}}}}});
    std::string text;
    ASSERT_TRUE(notion_page_text("t", "p", 0, text));
    EXPECT_EQ(text, "a\n");
    EXPECT_EQ(notion_.requests().size(), 1u);
}

TEST_F(NotionApi, TheWorkspaceOfAToken) {
    notion_.behave({{"workspace", "Acme"}});
    EXPECT_EQ(notion_workspace("t"), "Acme");
    notion_.behave({{"name", "Bot of Ann"}});
    EXPECT_EQ(notion_workspace("t"), "Bot of Ann");
    notion_.behave({{"answers", {{"/v1/users/me", {{"status", 401}}}}}});
    EXPECT_EQ(notion_workspace("t").error(), kTokenRefused);
    notion_.behave({{"answers", {{"/v1/users/me", {{"status", 403}}}}}});
    EXPECT_TRUE(notion_workspace("t").error().starts_with("Notion: "));
}

TEST_F(NotionApi, CreatesAPageOfAtMostAHundredParagraphs) {
    std::string text = "# Summary\n\n- - item\r\n";
    for (int i = 0; i < 150; ++i) text += "line " + std::to_string(i) + "\n";
    notion_.behave({{"url", "https://www.notion.so/Made-1"}});
    EXPECT_EQ(notion_create_page("t", "parent-id", "Weekly \"recap\"", text),
              "https://www.notion.so/Made-1");
    const Json body = Json::parse(notion_.requests().back()["body"].get<std::string>());
    EXPECT_EQ(body["parent"], Json({{"page_id", "parent-id"}}));
    EXPECT_EQ(body["properties"]["title"]["title"][0]["text"]["content"], "Weekly \"recap\"");
    ASSERT_EQ(body["children"].size(), 100u);
    EXPECT_EQ(body["children"][0]["paragraph"]["rich_text"][0]["text"]["content"], "Summary");
    EXPECT_EQ(body["children"][1]["paragraph"]["rich_text"][0]["text"]["content"], "item");
    notion_.behave({{"answers", {{"/v1/pages", {{"body", R"({"object":"page"})"}}}}}});
    EXPECT_EQ(notion_create_page("t", "p", "T", "x").error(), kNoPageReturned);
}

TEST(NotionUnreachable, ATransportFailureIsNamed) {
    testing::ScopedEnv env(kNotionApiVariable, "http://127.0.0.1:1/v1");
    auto found = notion_search_pages("t");
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().starts_with("Notion: ")) << found.error();
}

}  // namespace
}  // namespace kv::integrations
