// Connector files read from a real folder: which files count, in which order, their defaults,
// and the sentences that refuse a file.
#include "connectors/spec.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace kv::connectors {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::string> stems(const std::vector<SpecEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.stem);
    return out;
}

TEST(ConnectorFiles, OnlyJsonFilesCountInByteOrderWithTheStemAsId) {
    testing::TempDir dir;
    for (const char* name : {"b.json", "C.json", "a.json", "_draft.json", ".hidden.json",
                             "notes.JSON", "notes.json.txt", "readme.md", "a.b.json"})
        write(dir / name, R"({"name": "N", "kind": "http", "id": "other"})");
    const auto entries = load_specs(dir.path());
    EXPECT_EQ(stems(entries), (std::vector<std::string>{"C", "a.b", "a", "b"}));  // "." before "j"
    for (const auto& e : entries) {
        ASSERT_TRUE(e.spec) << e.spec.error();
        EXPECT_EQ(e.spec->id, e.stem);
    }
    EXPECT_TRUE(load_specs(dir / "missing").empty());
}

TEST(ConnectorFiles, AFileWithNameAndKindOnlyTakesTheDefaults) {
    auto spec = parse_spec(R"({"name": "N", "kind": "http"})");
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ(spec->every_minutes, 60u);
    EXPECT_FALSE(spec->memories);
    EXPECT_EQ(spec->method, "GET");
    EXPECT_EQ(spec->items, "$");
    EXPECT_TRUE(spec->headers.empty());
    EXPECT_FALSE(spec->body);
    EXPECT_TRUE(spec->arguments.value.is_null());
    EXPECT_EQ(spec->item_id, "{{id}}");
    EXPECT_EQ(spec->item_title, "{{title}}");
    EXPECT_EQ(spec->item_body, "{{body}}");
    EXPECT_EQ(spec->item_time, "{{time}}");
    EXPECT_EQ(spec->item_url, "{{url}}");
}

TEST(ConnectorFiles, ValuesAndForms) {
    auto full = parse_spec(R"({"name": "N", "kind": "mcp", "everyMinutes": 0, "body": null,
        "headers": {"A": "x {{secret}}"}, "arguments": {"q": ["{{today}}", 1]}, "args": ["-y"],
        "comment": [1, 2, {"deep": [3]}]})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->every_minutes, 0u);
    EXPECT_FALSE(full->body);
    EXPECT_EQ(full->headers.at("A"), "x {{secret}}");
    EXPECT_EQ(full->arguments.value.dump(), R"({"q":["{{today}}",1]})");

    auto positional = parse_spec(R"(["x", "Name", "script", 5, true])");
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(positional->name, "Name");
    EXPECT_EQ(positional->every_minutes, 5u);
    EXPECT_TRUE(positional->memories);
    EXPECT_EQ(positional->item_url, "{{url}}");
}

TEST(ConnectorFiles, RefusedFilesSayWhy) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"name": "N"})", "missing field `kind` at line 1 column 13"},
        {R"({"name": "N", "kind": "http", "name": "M"})",
         "duplicate field `name` at line 1 column 36"},
        {R"({"name": 5, "kind": "http"})",
         "invalid type: integer `5`, expected a string at line 1 column 10"},
        {R"({"name": "N", "kind": "http", "memories": "yes"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 47"},
        {R"({"name": "N", "kind": "http", "everyMinutes": -5})",
         "invalid value: integer `-5`, expected u64 at line 1 column 48"},
        {R"({"name": "N", "kind": "http", "everyMinutes": 1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 49"},
        {R"({"name": "N", "kind": "http", "everyMinutes": 60.0})",
         "invalid type: floating point `60.0`, expected u64 at line 1 column 50"},
        {R"({"name": "N", "kind": "http", "headers": null})",
         "invalid type: null, expected a map at line 1 column 45"},
        {R"({"name": "N", "kind": "http", "args": ["a", 1]})",
         "invalid type: integer `1`, expected a string at line 1 column 45"},
        {R"(["x", "N"])",
         "invalid length 2, expected struct Spec with 19 elements at line 1 column 10"},
        {"\xEF\xBB\xBF{\"name\": \"N\", \"kind\": \"http\"}", "expected value at line 1 column 1"},
        {R"({"name": "N", "kind": "http"} x)", "trailing characters at line 1 column 31"},
    };
    for (const Case& c : cases) {
        auto spec = parse_spec(c.text);
        ASSERT_FALSE(spec) << c.text;
        EXPECT_EQ(spec.error(), c.error) << c.text;
    }
    std::string deep(200, '[');
    EXPECT_EQ(parse_spec(deep).error(), "recursion limit exceeded at line 1 column 128");
}

TEST(ConnectorFiles, FailedFilesAreListedWithTheirError) {
    testing::TempDir dir;
    write(dir / "upper.json", R"({"name": "N", "kind": "HTTP"})");
    write(dir / "latin.json", "{\"name\": \"\xE9\", \"kind\": \"http\"}");
    fs::create_directory(dir / "folder.json");
    const auto entries = load_specs(dir.path());
    ASSERT_EQ(stems(entries), (std::vector<std::string>{"folder", "latin", "upper"}));
    EXPECT_FALSE(entries[0].spec);
    EXPECT_EQ(entries[1].spec.error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(entries[2].spec.error(), "kind must be http, script or mcp (got \"HTTP\")");
}

}  // namespace
}  // namespace kv::connectors
