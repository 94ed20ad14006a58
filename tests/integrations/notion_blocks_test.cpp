#include "integrations/notion_blocks.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::integrations {
namespace {

std::string content_of(const nlohmann::json& block) {
    return block.at("paragraph").at("rich_text").at(0).at("text").at("content").get<std::string>();
}

TEST(ParagraphBlocks, BlockJsonByteForByte) {
    const auto blocks = paragraph_blocks("# Plan for \"Q3\"\n- Zürich visit");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(
        blocks[0].dump(),
        R"({"object":"block","paragraph":{"rich_text":[{"text":{"content":"Plan for \"Q3\""},)"
        R"("type":"text"}]},"type":"paragraph"})");
    EXPECT_EQ(blocks[1].dump(),
              R"({"object":"block","paragraph":{"rich_text":[{"text":{"content":"Zürich visit"},)"
              R"("type":"text"}]},"type":"paragraph"})");
}

TEST(ParagraphBlocks, HeadingAndListMarksAtTheVeryStart) {
    struct Case {
        std::string line, content;
    };
    const Case cases[] = {
        {"# # - - Plan", "Plan"},
        {"## Title", "## Title"},
        {"- # Title", "# Title"},
        {" - indented", " - indented"},
        {"#no space", "#no space"},
        {"# - ", ""},  // not blank, so a block with empty content
        {"Line\r", "Line"},
        {"tab\tinside\r\r", "tab\tinside\r"},  // only the one return before the line feed
    };
    for (const Case& c : cases) {
        const auto blocks = paragraph_blocks(c.line + "\n");
        ASSERT_EQ(blocks.size(), 1u) << c.line;
        EXPECT_EQ(content_of(blocks[0]), c.content) << c.line;
    }
}

TEST(ParagraphBlocks, AtMostOneHundredBlocksOfAtMostTwoThousandCharacters) {
    std::string body;
    for (int i = 1; i <= 150; ++i) body += "line " + std::to_string(i) + "\n \t\n\n";
    const auto blocks = paragraph_blocks(body);
    ASSERT_EQ(blocks.size(), 100u);
    EXPECT_EQ(content_of(blocks.front()), "line 1");
    EXPECT_EQ(content_of(blocks.back()), "line 100");

    std::string wide;
    for (int i = 0; i < 3000; ++i) wide += "ö";
    const auto cut = paragraph_blocks(wide);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(content_of(cut[0]), wide.substr(0, 4000));  // 2,000 characters of two bytes

    EXPECT_TRUE(paragraph_blocks("").empty());
    EXPECT_TRUE(paragraph_blocks("\n  \r\n\u00A0").empty());
}

}  // namespace
}  // namespace kv::integrations
