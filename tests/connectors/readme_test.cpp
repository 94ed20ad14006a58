#include "connectors/readme.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/child.h"
#include "support/temp_dir.h"

namespace kv::connectors {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

TEST(ConnectorsReadme, WrittenOnceAndAgainWhenTheReadmeIsGone) {
    testing::TempDir dir;
    fs::path folder = dir / "data/connectors";
    write_readme(folder);
    EXPECT_EQ(read_text(folder / "_README.md"), readme_text());
    EXPECT_EQ(read_text(folder / "_example-http.json.txt"), example_http_text());
    EXPECT_EQ(read_text(folder / "_example-script.json.txt"), example_script_text());
    EXPECT_EQ(read_text(folder / "_example-mcp.json.txt"), example_mcp_text());

    // With the read-me there nothing is written, even when an example is missing.
    std::ofstream(folder / "_example-http.json.txt") << "edited";
    fs::remove(folder / "_example-mcp.json.txt");
    write_readme(folder);
    EXPECT_EQ(read_text(folder / "_example-http.json.txt"), "edited");
    EXPECT_FALSE(fs::exists(folder / "_example-mcp.json.txt"));

    // Without it, all four come back and the examples are overwritten.
    fs::remove(folder / "_README.md");
    write_readme(folder);
    EXPECT_EQ(read_text(folder / "_example-http.json.txt"), example_http_text());
    EXPECT_TRUE(fs::exists(folder / "_example-mcp.json.txt"));
}

TEST(ConnectorsReadme, TheExamplesAreConnectorFilesWithTheirKeysInOrder) {
    using Json = nlohmann::ordered_json;
    struct Case {
        std::string_view text;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {example_http_text(),
         {"name", "kind", "everyMinutes", "memories", "url", "method", "headers", "items", "itemId",
          "itemTitle", "itemBody", "itemTime", "itemUrl"}},
        {example_script_text(),
         {"name", "kind", "everyMinutes", "memories", "command", "args", "itemId", "itemTitle",
          "itemBody"}},
        {example_mcp_text(),
         {"name", "kind", "everyMinutes", "memories", "command", "args", "tool", "arguments"}},
    };
    for (const auto& c : cases) {
        Json doc = Json::parse(c.text);
        std::vector<std::string> keys;
        for (auto& [k, v] : doc.items()) keys.push_back(k);
        EXPECT_EQ(keys, c.keys);
        EXPECT_TRUE(c.text.ends_with("\n}\n"));
    }
    EXPECT_EQ(readme_text().size(), 1512u);  // the read-me names this computer and the keyring
    EXPECT_TRUE(readme_text().find("Mac") == std::string_view::npos);
    EXPECT_TRUE(readme_text().find("Keychain") == std::string_view::npos);
}

}  // namespace
}  // namespace kv::connectors
