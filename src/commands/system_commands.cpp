#include "commands/system_commands.h"

#include "state/app_handle.h"
#include "winutil/launch_at_login.h"
#include "winutil/open.h"
#include "winutil/pickers.h"

namespace kv::commands {

namespace {

// The web address a path is handed on as, when it is one: an "https://" text itself, or the
// page a "notion://" path stands for.
std::optional<std::string> link_of(std::string_view path) {
    if (path.starts_with("https://")) return std::string(path);
    if (path.starts_with(winutil::kNotionPrefix))
        return winutil::notion_page_url(path.substr(winutil::kNotionPrefix.size()));
    return std::nullopt;
}

}  // namespace

Status open_file(std::string path) {
    // What goes on as a link passes open_link's checks: no line breaks, quotes or 100 KB texts.
    if (auto link = link_of(path); link && !is_openable_link(*link))
        return fail(std::string(kOnlyHttpsLinks));
    return winutil::open_path(path);
}

Status reveal_file(std::string path) {
    if (auto link = link_of(path); link && !is_openable_link(*link))
        return fail(std::string(kOnlyHttpsLinks));
    return winutil::reveal_in_explorer(path);
}

bool is_openable_link(std::string_view url) {
    return url.size() > 7 && url.size() <= kLongestLink && url.starts_with("https://") &&
           url.find_first_of("\n\r\"'") == std::string_view::npos;
}

Status open_link(std::string url) {
    if (!is_openable_link(url)) return fail(std::string(kOnlyHttpsLinks));
    return winutil::shell_open(url);
}

Result<bool> set_launch_at_login(bool enabled) {
    return winutil::set_launch_at_login(enabled);
}

std::optional<std::string> choose_index_folder(state::App& app) {
    return winutil::pick_index_folder(app.host(), kIndexFolderTitle);
}

}  // namespace kv::commands
