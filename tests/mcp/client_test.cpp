// The MCP client against real servers: the two npm servers the project pins, run with node,
// and small misbehaving servers written as shell scripts.
#include "mcp/client.h"

#include <gtest/gtest.h>

#include <fstream>

#include "connectors/run.h"
#include "support/script_file.h"
#include "support/temp_dir.h"

namespace kv::mcp {
namespace {

namespace fs = std::filesystem;
using json::Value;

fs::path npm_server(std::string_view name) {
    return fs::path(KV_SOURCE_DIR) / "node_modules/@modelcontextprotocol" / name / "dist/index.js";
}

class McpServers : public ::testing::Test {
  protected:
    // A server that reads the client's lines and answers with the given shell lines.
    std::string server(const std::string& name, const std::string& body) {
        return testing::write_script(dir_ / name, body).string();
    }
    static Limits quick() {
        Limits limits;
        limits.initialize = std::chrono::milliseconds(1'500);
        limits.call = std::chrono::milliseconds(1'500);
        return limits;
    }
    testing::TempDir dir_;
};

// Answers initialize, then the tool call with the given "result" or "error" member.
std::string answering(const std::string& answer, const std::string& id = "2") {
    return "read a\necho 'starting up'\necho "
           "'{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}'\n"
           "echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}'\nread b\nread c\n"
           "echo '{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}'\n"
           "echo '{\"jsonrpc\":\"2.0\",\"id\":" +
           id + "," + answer + "}'\nsleep 5\n";
}

TEST_F(McpServers, TheEverythingServerEchoes) {
    auto text = call_tool("node", {npm_server("server-everything").string()}, "echo",
                          Value{{"message", "hi"}});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "Echo: hi");
}

TEST_F(McpServers, TheFilesystemServerReadsAJsonArrayThatBecomesItems) {
    std::ofstream(dir_ / "deals.json")
        << R"([{"id": "d1", "title": "Deal one"}, {"id": "d2", "title": "Deal two"}])";
    auto spec = connectors::parse_spec(fmt::format(
        R"({{"name": "Files", "kind": "mcp", "command": "node", "args": ["{}", "{}"], "tool": "read_text_file",
            "arguments": {{"path": "{}"}}}})",
        npm_server("server-filesystem").string(), dir_.path().string(),
        (dir_ / "deals.json").string()));
    ASSERT_TRUE(spec) << spec.error();
    auto items = connectors::run(*spec, std::nullopt, 0, 1'714'521'600'000);
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[1].id, "d2");
    EXPECT_EQ((*items)[1].title, "Deal two");
}

TEST_F(McpServers, PlainTextBecomesOneItem) {
    auto spec = connectors::parse_spec(fmt::format(
        R"({{"name": "Echo", "kind": "mcp", "command": "node", "args": ["{}"], "tool": "echo",
            "arguments": {{"message": "{{{{since}}}}"}}}})",
        npm_server("server-everything").string()));
    ASSERT_TRUE(spec) << spec.error();
    auto items = connectors::run(*spec, std::nullopt, 7, 1'714'521'600'000);
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 1u);
    const std::string today =
        connectors::make_globals(std::nullopt, 0, 1'714'521'600'000).at("today");
    EXPECT_EQ((*items)[0].id, "echo-" + today);
    EXPECT_EQ((*items)[0].title, "Echo \u00b7 " + today);
    EXPECT_EQ((*items)[0].body, "Echo: 7");
}

TEST_F(McpServers, AnswersAndTheirTexts) {
    struct Case {
        const char* answer;
        Result<std::string> text;
    };
    const Case cases[] = {
        {R"("result":{"content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]})",
         std::string("a\nb")},
        {R"("result":{})", std::string()},
        {R"("result":{"isError":true,"content":[{"type":"text","text":"no table"}]})",
         fail("tool reported an error: no table")},
        {R"("error":{"code":-32601,"message":"Unknown tool"})", fail("tool error: Unknown tool")},
        {R"("error":{"code":1})", fail("tool error: unknown")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call_tool(server("s.sh", answering(c.answer)), {}, "t", Value(), quick()), c.text)
            << c.answer;
}

TEST_F(McpServers, MisbehavingServers) {
    EXPECT_EQ(call_tool(server("quits.sh", "read a\nexit 0\n"), {}, "t", Value(), quick()).error(),
              "MCP server closed the connection");
    EXPECT_EQ(call_tool(server("silent.sh", "sleep 30\n"), {}, "t", Value(), quick()).error(),
              "MCP server did not answer in time");
    EXPECT_EQ(call_tool(server("string.sh", answering("\"result\":{}", "\"2\"")), {}, "t", Value(),
                        quick())
                  .error(),
              "MCP server did not answer in time");
    // The cap, not the clock, ends this one: 17 MB through a pipe may take long on a busy machine.
    Limits patient = quick();
    patient.call = std::chrono::seconds(60);
    EXPECT_EQ(call_tool(server("long.sh", "read a\nhead -c 17000000 /dev/zero | tr '\\0' x\n"), {},
                        "t", Value(), patient)
                  .error(),
              "an MCP line is longer than 16 MiB");
    EXPECT_EQ(call_tool("/nonexistent/server", {}, "t", Value()).error(),
              "could not start /nonexistent/server: No such file or directory");
}

TEST_F(McpServers, NullArgumentsAreSentAsAnEmptyObject) {
    const fs::path seen = dir_ / "seen.txt";
    const std::string body = fmt::format(
        "read a\necho '{{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{{}}}}'\nread b\nread c\necho "
        "\"$c\" > {}\n"
        "echo '{{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{{}}}}'\n",
        seen.string());
    ASSERT_TRUE(call_tool(server("args.sh", body), {}, "tool", Value(), quick()));
    EXPECT_EQ(Value::parse(std::ifstream(seen))["params"].dump(),
              R"({"arguments":{},"name":"tool"})");
}

TEST(McpConfigEntry, NamesTheServerUnderKovalune) {
    EXPECT_EQ(config_entry("C:\\Kovalune\\kovalune-mcp.exe"),
              "{\n  \"mcpServers\": {\n    \"kovalune\": {\n      \"args\": [],\n"
              "      \"command\": \"C:\\\\Kovalune\\\\kovalune-mcp.exe\"\n    }\n  }\n}");
}

}  // namespace
}  // namespace kv::mcp
