#include "connectors/readme.h"

#include <fstream>
#include <system_error>

namespace kv::connectors {
namespace {

constexpr std::string_view kReadme =
    R"text(# Kovalune connectors

Each `.json` file in this folder is a connector. Kovalune runs it on a schedule, on this computer, with your own
key, and turns what comes back into memory: searchable, cited by Ask, and (with "memories": true) into
proper memories with facts and tasks that appear in your briefings.

Files starting with `_` are ignored. Copy an example, drop the `.txt`, edit, save. Kovalune picks it up
within a minute (or press "Run now" in Settings → Integrations).

Three kinds:
- `http`   fetch a JSON API. Put the key in `headers` as `{{secret}}` and paste the secret in Settings
           (it goes to the keyring, never into this file).
- `script` run any program you wrote (Python, Node, shell). Print one JSON object per line, or a JSON
           array. Env: KOVALUNE_SINCE (ms of the last run), KOVALUNE_SECRET.
- `mcp`    call one tool on an MCP server over stdio (command + args + tool + arguments).

Templates: `{{field}}` reads a field of each item (`{{a.b}}` for nested), and these globals:
`{{secret}}`, `{{since}}` (ms), `{{since_iso}}`, `{{since_date}}`, `{{today}}`, `{{yesterday}}`.

Fields per item: `itemId`, `itemTitle`, `itemBody`, `itemTime`, `itemUrl` (templates; sensible defaults
`{{id}}`, `{{title}}`, `{{body}}`, `{{time}}`, `{{url}}`; an empty body becomes "key: value" lines of the
whole item). `items` says where the list is in the response: "$.data[*]", "$.rows", "$".

Nothing here is sent to Kovalune. The only network calls are the ones you write in these files.
)text";

constexpr std::string_view kExampleHttp = R"text({
  "name": "Website CRM leads",
  "kind": "http",
  "everyMinutes": 60,
  "memories": true,
  "url": "https://crm.example.com/api/leads?updated_since={{since_iso}}",
  "method": "GET",
  "headers": { "Authorization": "Bearer {{secret}}" },
  "items": "$.data[*]",
  "itemId": "{{id}}",
  "itemTitle": "Lead: {{name}} ({{status}})",
  "itemBody": "{{name}} from {{company}} — {{status}}. Value {{value}}. Notes: {{notes}}",
  "itemTime": "{{updated_at}}",
  "itemUrl": "https://crm.example.com/leads/{{id}}"
}
)text";

constexpr std::string_view kExampleScript = R"text({
  "name": "Google Analytics yesterday",
  "kind": "script",
  "everyMinutes": 1440,
  "memories": true,
  "command": "/usr/bin/python3",
  "args": ["/home/you/kovalune-connectors/ga_yesterday.py", "{{yesterday}}"],
  "itemId": "ga-{{date}}",
  "itemTitle": "Website traffic {{date}}",
  "itemBody": "Sessions {{sessions}}, users {{users}}, top page {{top_page}}"
}
)text";

constexpr std::string_view kExampleMcp = R"text({
  "name": "Sales database (MCP)",
  "kind": "mcp",
  "everyMinutes": 720,
  "memories": true,
  "command": "npx",
  "args": ["-y", "@modelcontextprotocol/server-postgres@0.6.2", "postgresql://localhost/sales"],
  "tool": "query",
  "arguments": { "sql": "SELECT customer, amount, closed_at FROM deals WHERE closed_at >= '{{since_date}}'" }
}
)text";

void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

std::string_view readme_text() {
    return kReadme;
}
std::string_view example_http_text() {
    return kExampleHttp;
}
std::string_view example_script_text() {
    return kExampleScript;
}
std::string_view example_mcp_text() {
    return kExampleMcp;
}

void write_readme(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / kReadmeName, ec)) return;
    std::filesystem::create_directories(dir, ec);
    write_file(dir / kReadmeName, kReadme);
    write_file(dir / "_example-http.json.txt", kExampleHttp);
    write_file(dir / "_example-script.json.txt", kExampleScript);
    write_file(dir / "_example-mcp.json.txt", kExampleMcp);
}

}  // namespace kv::connectors
