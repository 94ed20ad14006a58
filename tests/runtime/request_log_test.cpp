#include "runtime/request_log.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "runtime/embed.h"
#include "stand_ins.h"
#include "support/temp_dir.h"

namespace kv::runtime {
namespace {

using testing::read_text_file;
using testing::write_text_file;

TEST(RequestLogRows, ReadStrictlyRowByRow) {
    struct Case {
        const char* text;
        std::vector<AiRequestDay> rows;
    };
    const Case cases[] = {
        {R"([{"count":3,"day":"2025-03-02","destination":"OpenAI","extra":[1,{"x":2}]}])",
         {{"2025-03-02", "OpenAI", 3}}},
        // One row that cannot be read costs that row alone.
        {R"([{"day":"2025-03-01","count":1},{"day":"2025-03-02","destination":"Anthropic","count":2}])",
         {{"2025-03-02", "Anthropic", 2}}},
        {R"([{"day":"2025-03-01","day":"2025-03-09","destination":"OpenAI","count":1},
             {"day":"2025-03-02","destination":"managed AI","count":5}])",
         {{"2025-03-02", "managed AI", 5}}},
        {R"([{"day":"d","destination":"OpenAI","count":2.0},{"day":"d","destination":"OpenAI","count":-1},
             7,{"day":"d","destination":"OpenAI","count":4}])",
         {{"d", "OpenAI", 4}}},
        // Not an array at all, or a truncated file: an empty log.
        {R"([{"day":"2025-03-02","destination":"OpenAI","count":1})", {}},
        {R"({"day":"2025-03-02"})", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(read_request_log(c.text), c.rows) << c.text;
}

TEST(RequestLogRows, CutToTheSevenNewestDays) {
    std::vector<AiRequestDay> rows = {{"2025-03-02", "OpenAI", 1},
                                      {"2025-03-01", "OpenAI", 1},
                                      {"2025-03", "OpenAI", 1},
                                      {"2025-03-03", "Anthropic", 2},
                                      {"2025-02-28", "managed AI", 1}};
    retain_days_from(rows, "2025-03-02");
    EXPECT_EQ(rows, (std::vector<AiRequestDay>{{"2025-03-02", "OpenAI", 1},
                                               {"2025-03-03", "Anthropic", 2}}));

    // Eight distinct days: every row of the oldest goes, whatever its destination.
    std::vector<AiRequestDay> log;
    for (int day = 1; day <= 7; ++day)
        add_request(log, "OpenAI", fmt::format("2025-04-{:02}", day * 2));
    add_request(log, "Anthropic", "2025-04-02");
    EXPECT_EQ(log.size(), 8u);  // seven days: not cut
    add_request(log, "OpenAI", "2025-04-20");
    EXPECT_EQ(log.size(), 7u);
    EXPECT_EQ(log.front().day, "2025-04-04");
    EXPECT_EQ(log.back(), (AiRequestDay{"2025-04-20", "OpenAI", 1}));
    add_request(log, "OpenAI", "2025-04-20");
    EXPECT_EQ(log.back().count, 2u);
}

TEST(RequestLog, CountsWritesAndSortsThroughItsFile) {
    testing::TempDir dir;
    const auto file = dir / "ai-requests.json";
    open_request_log(file);
    count_request("OpenAI");
    std::string today = local_day(base::now_ms());
    EXPECT_EQ(read_text_file(file),
              fmt::format(R"([{{"day":"{}","destination":"OpenAI","count":1}}])", today));
    count_request("managed AI");
    count_request("OpenAI");
    EXPECT_EQ(read_request_log(read_text_file(file)),
              (std::vector<AiRequestDay>{{today, "OpenAI", 2}, {today, "managed AI", 1}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "ai-requests.json.tmp"));

    // Read back newest day first, one day's destinations in ascending order; a row that
    // cannot be read is dropped and the file is written whole again at the next count.
    write_text_file(file, R"([{"day":"2025-03-25","destination":"OpenAI","count":4},
        {"day":"2025-03-26","destination":"managed AI","count":1},{"day":"2025-03-26","count":9},
        {"day":"2025-03-26","destination":"Anthropic","count":2}])");
    open_request_log(file);
    EXPECT_EQ(load_request_log(), (std::vector<AiRequestDay>{{"2025-03-26", "Anthropic", 2},
                                                             {"2025-03-26", "managed AI", 1},
                                                             {"2025-03-25", "OpenAI", 4}}));
    count_request("Anthropic");
    EXPECT_EQ(read_request_log(read_text_file(file)).size(), 4u);

    // A damaged file reads as an empty log and is replaced at the next count.
    write_text_file(file, R"([{"day":"2025-03-25","destination":"Op)");
    open_request_log(file);
    EXPECT_TRUE(load_request_log().empty());
    count_request("your organisation's server");
    EXPECT_EQ(read_request_log(read_text_file(file)),
              (std::vector<AiRequestDay>{{today, "your organisation's server", 1}}));
}

TEST(ModelIds, TakesTextIdsInOrder) {
    json::Value entries =
        json::Value::parse(R"([{"id":"a"},{"name":"b"},"c",{"id":7},{"id":"a","owned_by":"x"}])");
    EXPECT_EQ(model_ids(entries), (std::vector<std::string>{"a", "a"}));
    EXPECT_TRUE(model_ids(json::Value::parse("{}")).empty());
}

}  // namespace
}  // namespace kv::runtime
