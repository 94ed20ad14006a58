// The connectors folder's read-me and example files. The user writes connectors as JSON
// files into the folder "connectors" of the data folder; the program puts a read-me and three
// examples (ending in ".txt", so never loaded) there once. Stateless; any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace kv::connectors {

inline constexpr std::string_view kReadmeName = "_README.md";

// When "_README.md" is not in `dir` as a regular file: creates `dir` with its parents and
// writes "_README.md", "_example-http.json.txt", "_example-script.json.txt" and
// "_example-mcp.json.txt", replacing files of those names. Never fails: every file-system
// error is ignored.
void write_readme(const std::filesystem::path& dir);

// The texts written, in the order above.
[[nodiscard]] std::string_view readme_text();
[[nodiscard]] std::string_view example_http_text();
[[nodiscard]] std::string_view example_script_text();
[[nodiscard]] std::string_view example_mcp_text();

}  // namespace kv::connectors
