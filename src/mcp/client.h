// The client side of the Model Context Protocol, for connectors that read one tool of an MCP
// server: the server is started as a child (its own process group, standard error dropped),
// spoken to in JSON-RPC 2.0, one compact JSON object a line, over its standard input and
// output; one initialize, the initialized notification and one tools/call, then the whole
// group is ended. Also the configuration text that points a desktop AI client at a server.
//
// Stateless; any thread. A call blocks its thread for the whole exchange and holds no lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace kv::mcp {

inline constexpr size_t kMaxLine = 16u << 20;  // bytes of one line from the server

struct Limits {
    std::chrono::milliseconds initialize{60'000};
    std::chrono::milliseconds call{120'000};
};

// The tool's text: its "text" contents joined with "\n". Fails with "could not start {}: {}",
// "MCP server did not answer in time", "MCP server closed the connection", "an MCP line is
// longer than 16 MiB", "tool error: {message}", "tool reported an error: {text}" or a write
// error's text.
[[nodiscard]] Result<std::string> call_tool(const std::string& command,
                                            const std::vector<std::string>& args,
                                            const std::string& tool, const json::Value& arguments,
                                            const Limits& limits = {});

// Lines from a descriptor through an 8 KiB buffer, each waited for until a deadline.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The next line without its "\n"; none at the end of the output; "timed out" past the
    // deadline; "an MCP line is longer than 16 MiB"; or the read error's text.
    [[nodiscard]] Result<std::optional<std::string>> next(
        std::chrono::steady_clock::time_point deadline);

  private:
    int fd_;
    char buffer_[8192];
    size_t start_ = 0;
    size_t end_ = 0;
};

// One message as a compact line with "\n", written whole.
[[nodiscard]] Status send_line(int fd, const json::Value& message);

// Reads until the answer whose "id" is the integer `id`; other lines are passed over.
[[nodiscard]] Result<json::Value> read_answer(LineReader& reader, int64_t id,
                                              std::chrono::milliseconds wait);

// The "text" of every content item of type "text", joined with "\n"; empty without content.
[[nodiscard]] std::string content_text(const json::Value& result);

// {"mcpServers": {"kovalune": {"args": [], "command": server_path}}}, two spaces a level.
[[nodiscard]] std::string config_entry(std::string_view server_path);

}  // namespace kv::mcp
