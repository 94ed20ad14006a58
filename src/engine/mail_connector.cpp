#include "engine/mail_connector.h"

#include <fmt/format.h>

#include <fstream>
#include <system_error>
#include <unordered_set>

#include "base/log.h"
#include "connectors/spec.h"
#include "engine/connector_queue.h"
#include "json/writer.h"
#include "shots/shots.h"
#include "state/app_state.h"
#include "store/store.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "kovalune_desktop_lib::mail";

std::string quoted(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

}  // namespace

std::string mail_connector_text(std::string_view command, bool memories) {
    return fmt::format(
        "{{\n"
        "  \"args\": [\n"
        "    \"{{{{since}}}}\"\n"
        "  ],\n"
        "  \"command\": {},\n"
        "  \"everyMinutes\": 30,\n"
        "  \"itemBody\": \"{{{{body}}}}\",\n"
        "  \"itemId\": \"{{{{id}}}}\",\n"
        "  \"itemTime\": \"{{{{time}}}}\",\n"
        "  \"itemTitle\": \"{{{{title}}}}\",\n"
        "  \"itemUrl\": \"{{{{url}}}}\",\n"
        "  \"kind\": \"script\",\n"
        "  \"memories\": {},\n"
        "  \"name\": \"Apple Mail\"\n"
        "}}",
        quoted(command), memories ? "true" : "false");
}

void mail_connector(state::AppState& state) {
    bool enabled = false;
    bool memories = false;
    {
        auto settings = base::lock(state.settings);
        enabled = settings->mailEnabled;
        memories = settings->mailMemories;
    }
    const fs::path dir = connectors::connectors_dir(state.db_path);
    const fs::path file = dir / "apple-mail.json";
    std::error_code ec;
    if (enabled) {
        const auto helper = shots::find_helper(state.resource_dir, kMailHelper);
        const std::string command = helper ? helper->string() : std::string(kMailHelper);
        fs::create_directories(dir, ec);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            const std::string text = mail_connector_text(command, memories);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            out.close();
            if (!out) {
                const std::error_code why(errno, std::generic_category());
                KV_WARN(kLog, "mail: could not write connector: {}", why.message());
                return;
            }
        }
        base::lock(connectors_to_run())->push_back(std::string(kMailConnectorId));
        state.engine_wake->store(true);
        return;
    }
    if (!fs::exists(fs::symlink_status(file, ec))) return;
    fs::remove(file, ec);
    int64_t removed = 0;
    if (auto count = base::lock(state.store)->remove_files_under("connector://apple-mail/", {}))
        removed = *count;
    KV_INFO(kLog, "mail: turned off, removed {} indexed messages", removed);
}

}  // namespace kv::engine
