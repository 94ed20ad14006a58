#include "store/schema_inspect.h"

#include <gtest/gtest.h>

namespace kv::store {
namespace {

TEST(SchemaInspect, ParseI64ReadsOnlyPlainDecimalIntegers) {
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"6", 6},
        {"+6", 6},
        {"06", 6},
        {"-6", -6},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 6", std::nullopt},
        {"6 ", std::nullopt},
        {"6.0", std::nullopt},
        {"1_000", std::nullopt},
        {"+-6", std::nullopt},
        {"--6", std::nullopt},
        {"six", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_i64(text), value) << '"' << text << '"';
}

TEST(SchemaInspect, IntegrityAnswerAndStoredIndexDefinition) {
    EXPECT_TRUE(integrity_ok("ok"));
    for (const char* answer : {"OK", "ok ", " ok", "", "*** in database main ***"})
        EXPECT_FALSE(integrity_ok(answer));

    EXPECT_FALSE(fts_needs_content_view(std::nullopt));
    EXPECT_FALSE(
        fts_needs_content_view("CREATE VIRTUAL TABLE memories_fts USING fts5(title, "
                               "content='memories_content', content_rowid='id')"));
    EXPECT_TRUE(fts_needs_content_view(
        "CREATE VIRTUAL TABLE memories_fts USING fts5(title, content='memories')"));
    EXPECT_TRUE(
        fts_needs_content_view("CREATE VIRTUAL TABLE memories_fts USING fts5(title, summary)"));
    EXPECT_TRUE(fts_needs_content_view(
        "CREATE VIRTUAL TABLE memories_fts USING fts5(content='MEMORIES_CONTENT')"));

    const std::string_view two_three = "CREATE VIRTUAL TABLE t USING fts5(a, prefix='2 3')";
    const std::string_view one_two_three =
        "CREATE VIRTUAL TABLE t USING fts5(a, prefix='1 2 3', tokenize='porter')";
    struct Case {
        std::optional<std::string> stored;
        std::string_view wanted;
        bool needed;
    };
    const Case cases[] = {
        {std::nullopt, two_three, false},
        {"CREATE VIRTUAL TABLE t USING fts5(a, prefix='2 3')", two_three, false},
        {"CREATE VIRTUAL TABLE t USING fts5(a, tokenize='porter')", two_three, true},
        {"CREATE VIRTUAL TABLE t USING fts5(a, prefix='2 3')", one_two_three, true},
        {"CREATE VIRTUAL TABLE t USING fts5(a, prefix='1 2 3')", one_two_three, false},
        {"CREATE VIRTUAL TABLE t USING fts5(a, prefix='1 2 3')", two_three, true},
        {"CREATE VIRTUAL TABLE t USING fts5(a, prefix='2 3", two_three, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fts_needs_prefix_index(c.stored, c.wanted), c.needed)
            << c.stored.value_or("(none)") << " / " << c.wanted;
}

TEST(SchemaInspect, TableColumnsInOrderAndExactColumnTest) {
    auto db = Connection::open(":memory:").value();
    ASSERT_TRUE(db.exec("CREATE TABLE t(b TEXT, a INTEGER, \"Mixed Case\" TEXT)"));
    auto columns = table_columns(db, "t").value();
    EXPECT_EQ(columns, (std::vector<std::string>{"b", "a", "Mixed Case"}));
    EXPECT_TRUE(has_column(columns, "Mixed Case"));
    EXPECT_FALSE(has_column(columns, "mixed case"));
    EXPECT_FALSE(has_column(columns, "b "));
    EXPECT_TRUE(table_columns(db, "missing").value().empty());
}

}  // namespace
}  // namespace kv::store
