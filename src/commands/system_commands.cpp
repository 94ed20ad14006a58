#include "commands/system_commands.h"

#include "state/app_handle.h"
#include "winutil/launch_at_login.h"
#include "winutil/open.h"
#include "winutil/pickers.h"

namespace kv::commands {

Status open_file(std::string path) { return winutil::open_path(path); }

Status reveal_file(std::string path) { return winutil::reveal_in_explorer(path); }

bool is_openable_link(std::string_view url) {
    return url.size() > 7 && url.size() <= kLongestLink && url.starts_with("https://") &&
           url.find_first_of("\n\r\"'") == std::string_view::npos;
}

Status open_link(std::string url) {
    if (!is_openable_link(url)) return fail(std::string(kOnlyHttpsLinks));
    return winutil::shell_open(url);
}

Result<bool> set_launch_at_login(bool enabled) { return winutil::set_launch_at_login(enabled); }

std::optional<std::string> choose_index_folder(state::App& app) {
    return winutil::pick_index_folder(app.host(), kIndexFolderTitle);
}

}  // namespace kv::commands
