#include "winutil/scheme_handler.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "base/log.h"
#include "base/unicode.h"
#include "platform/install_layout.h"
#include "platform/process.h"
#include "winutil/desktop_entry.h"

namespace kv::winutil {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultGroup = "Default Applications";
constexpr std::string_view kAddedGroup = "Added Associations";
constexpr std::string_view kRemovedGroup = "Removed Associations";
constexpr std::string_view kEntryGroup = "Desktop Entry";

// The text's lines without their line feeds.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The group a "[Group]" line opens; none for another line.
std::optional<std::string_view> group_of(std::string_view line) {
    line = base::trim(line);
    if (!line.starts_with('[') || !line.ends_with(']')) return std::nullopt;
    return line.substr(1, line.size() - 2);
}

// The value of a "type=..." line for `type` (MIME types ignore letter case); none otherwise.
std::optional<std::string_view> value_for(std::string_view line, std::string_view type) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    if (base::to_lower(base::trim(line.substr(0, eq))) != base::to_lower(type)) return std::nullopt;
    return base::trim(line.substr(eq + 1));
}

std::vector<std::string_view> ids_of(std::string_view value) {
    std::vector<std::string_view> ids;
    for (;;) {
        size_t semi = value.find(';');
        std::string_view id = base::trim(value.substr(0, semi));
        if (!id.empty()) ids.push_back(id);
        if (semi == std::string_view::npos) break;
        value.remove_prefix(semi + 1);
    }
    return ids;
}

// A missing file reads as empty; one that exists but cannot be read fails.
Result<std::string> read_text(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::string();
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) return fail(fmt::format("{} cannot be read", path.string()));
    return text.str();
}

// A key file's value with its escapes undone (\s, \n, \t, \r, \\).
std::string unescaped_value(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:  // not a key file escape: the Exec key's own, kept for the next step
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The program of the entry file at `path` when it is there to run; none when the file is
// missing or its program is gone.
std::optional<std::string> runnable_program(const fs::path& path, std::string_view path_env) {
    auto text = read_text(path);
    if (!text || text->empty()) return std::nullopt;
    auto program = exec_program(*text);
    if (!program || !program_exists(*program, path_env)) return std::nullopt;
    return program;
}

}  // namespace

std::string without_application(std::string_view text, std::string_view type,
                                std::string_view desktop_id) {
    std::string out;
    bool in_group = false;
    for (auto line : lines_of(text)) {
        if (auto group = group_of(line)) {
            in_group = *group == kDefaultGroup || *group == kAddedGroup;
        } else if (in_group) {
            if (auto value = value_for(line, type)) {
                std::vector<std::string_view> ids = ids_of(*value);
                if (std::find(ids.begin(), ids.end(), desktop_id) != ids.end()) {
                    std::string kept;
                    for (auto id : ids)
                        if (id != desktop_id) kept += fmt::format("{};", id);
                    if (kept.empty()) continue;
                    out += fmt::format("{}={}\n", line.substr(0, line.find('=')), kept);
                    continue;
                }
            }
        }
        out += line;
        out += '\n';
    }
    if (!text.empty() && !text.ends_with('\n') && !out.empty()) out.pop_back();
    return out;
}

std::optional<std::string> exec_program(std::string_view entry_text) {
    bool in_entry = false;
    for (auto line : lines_of(entry_text)) {
        if (auto group = group_of(line)) {
            in_entry = *group == kEntryGroup;
            continue;
        }
        if (!in_entry) continue;
        auto value = value_for(line, "Exec");
        if (!value || base::trim(line.substr(0, line.find('='))) != "Exec") continue;
        // The first word of the command line, its quotes and escapes undone.
        const std::string exec = unescaped_value(*value);
        std::string program;
        bool quoted = false;
        for (size_t i = 0; i < exec.size(); ++i) {
            char c = exec[i];
            if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                program += exec[++i];
            } else if (quoted) {
                if (c == '"')
                    quoted = false;
                else if (c == '\\' && i + 1 < exec.size())
                    program += exec[++i];
                else
                    program += c;
            } else if (c == '"') {
                quoted = true;
            } else if (c == ' ' || c == '\t') {
                if (!program.empty()) break;
            } else {
                program += c;
            }
        }
        if (program.empty()) return std::nullopt;
        return program;
    }
    return std::nullopt;
}

bool program_exists(std::string_view program, std::string_view path_env) {
    if (program.empty()) return false;
    if (program.find('/') != std::string_view::npos)
        return fs::path(program).is_absolute() && is_executable_file(fs::path(program));
    while (!path_env.empty()) {
        size_t colon = path_env.find(':');
        fs::path folder(path_env.substr(0, colon));
        if (folder.is_absolute() && is_executable_file(folder / program)) return true;
        if (colon == std::string_view::npos) break;
        path_env.remove_prefix(colon + 1);
    }
    return false;
}

std::vector<fs::path> system_data_dirs() {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::vector<fs::path> out;
    while (!list.empty()) {
        size_t colon = list.find(':');
        fs::path folder(list.substr(0, colon));
        if (folder.is_absolute()) out.push_back(folder);
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return out;
}

Result<std::optional<StaleAssociation>> remove_stale_association(
    const HandlerFiles& files, const std::vector<fs::path>& system_dirs,
    std::string_view path_env) {
    StaleAssociation stale;
    std::error_code ec;
    bool user_entry_sound = false;
    if (fs::exists(files.entry, ec)) {
        const std::string text = KV_TRY(read_text(files.entry));
        const std::optional<std::string> program = exec_program(text);
        // Only an entry as a start-up writes it names its program by a full path; one that
        // names it by its name is an installation's (`make install PREFIX=~/.local`).
        const bool written_by_us = program && fs::path(*program).is_absolute();
        if (!written_by_us || runnable_program(files.entry, path_env)) {
            user_entry_sound = true;
        } else {
            stale.program = *program;
            if (!fs::remove(files.entry, ec) && ec)
                return fail(
                    fmt::format("{} cannot be removed: {}", files.entry.string(), ec.message()));
            stale.entry_removed = true;
        }
    }

    const std::string mimeapps = KV_TRY(read_text(files.mimeapps));
    const bool listed =
        lists_application(mimeapps, kDefaultGroup, kSchemeType, kDesktopEntryName) ||
        lists_application(mimeapps, kAddedGroup, kSchemeType, kDesktopEntryName);
    if (listed && !user_entry_sound) {
        // The id may still name the system's entry of an installed program: the first folder
        // that holds an entry of the id decides, as the desktop's lookup does.
        bool system_entry_sound = false;
        for (const fs::path& dir : system_dirs) {
            const fs::path entry = dir / "applications" / kDesktopEntryName;
            if (!fs::exists(entry, ec)) continue;
            system_entry_sound = runnable_program(entry, path_env).has_value();
            break;
        }
        if (!system_entry_sound) {
            KV_TRY(replace_text_file(
                files.mimeapps, without_application(mimeapps, kSchemeType, kDesktopEntryName)));
            stale.default_removed = true;
        }
    }
    if (!stale.entry_removed && !stale.default_removed) return std::optional<StaleAssociation>();
    return std::optional<StaleAssociation>(std::move(stale));
}

Result<HandlerFiles> user_handler_files() {
    auto data = xdg_home("XDG_DATA_HOME", ".local/share");
    auto config = xdg_home("XDG_CONFIG_HOME", ".config");
    if (!data || !config)
        return fail(
            "no folder for the user's applications (neither the XDG folders nor HOME is set)");
    return HandlerFiles{*data / "applications" / kDesktopEntryName, *config / "mimeapps.list"};
}

bool scheme_handler_known() {
    // Only entries whose program exists count: GIO drops the others, as desktops do.
    GAppInfo* app = g_app_info_get_default_for_type(std::string(kSchemeType).c_str(), FALSE);
    if (!app) return false;
    g_object_unref(app);
    return true;
}

Result<std::string> handler_entry_text(std::string_view executable) {
    return program_entry_text(executable, "%u",
                              fmt::format("Icon=com.kovalune.desktop\n"
                                          "Categories=Utility;Office;\n"
                                          "MimeType={};\n"
                                          "StartupWMClass=Kovalune\n",
                                          kSchemeType));
}

std::string with_default_application(std::string_view text, std::string_view type,
                                     std::string_view desktop_id) {
    std::vector<std::string> lines;
    for (auto line : lines_of(text)) lines.emplace_back(line);
    // The first [Default Applications] group: its last line that is not blank, and its line
    // for the type.
    std::optional<size_t> group_last;
    std::optional<size_t> key_line;
    bool in_group = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (auto group = group_of(lines[i])) {
            in_group = !group_last && *group == kDefaultGroup;
            if (in_group) group_last = i;
        } else if (in_group && !base::trim(lines[i]).empty()) {
            group_last = i;
            if (!key_line && value_for(lines[i], type)) key_line = i;
        }
    }
    std::string value = fmt::format("{};", desktop_id);
    if (key_line)
        for (auto id : ids_of(*value_for(lines[*key_line], type)))
            if (id != desktop_id) value += fmt::format("{};", id);
    std::string line = fmt::format("{}={}", type, value);

    bool ends_with_feed = text.empty() || text.ends_with('\n');
    if (key_line) {
        lines[*key_line] = line;
    } else if (group_last) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*group_last + 1), line);
        if (*group_last + 2 == lines.size()) ends_with_feed = true;
    } else {
        lines.emplace_back(fmt::format("[{}]", kDefaultGroup));
        lines.push_back(line);
        ends_with_feed = true;
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size() || ends_with_feed) out += '\n';
    }
    return out;
}

bool lists_application(std::string_view text, std::string_view group, std::string_view type,
                       std::string_view desktop_id) {
    bool in_group = false;
    for (auto line : lines_of(text)) {
        if (auto name = group_of(line)) {
            in_group = *name == group;
        } else if (in_group) {
            if (auto value = value_for(line, type))
                for (auto id : ids_of(*value))
                    if (id == desktop_id) return true;
        }
    }
    return false;
}

Result<Registration> register_handler(const fs::path& executable, const HandlerFiles& files,
                                      bool handler_known) {
    if (handler_known) return Registration::AlreadyKnown;
    std::string mimeapps = KV_TRY(read_text(files.mimeapps));
    if (lists_application(mimeapps, kRemovedGroup, kSchemeType, kDesktopEntryName))
        return Registration::RemovedByUser;
    if (platform::installed_resource_dir(executable)) return Registration::Installed;
    std::string entry = KV_TRY(handler_entry_text(executable.string()));
    // The entry first: a default that names no entry would be no handler at all.
    KV_TRY(replace_text_file(files.entry, entry));
    KV_TRY(replace_text_file(files.mimeapps,
                             with_default_application(mimeapps, kSchemeType, kDesktopEntryName)));
    return Registration::Registered;
}

void register_scheme_handler() {
    auto cleaned = []() -> Status {
        HandlerFiles files = KV_TRY(user_handler_files());
        const char* path_env = std::getenv("PATH");
        auto stale =
            KV_TRY(remove_stale_association(files, system_data_dirs(), path_env ? path_env : ""));
        if (stale)
            KV_INFO(
                base::log::kRootTarget,
                "deep links: removed the association of kovalune links with {}, which is no longer "
                "there ({})",
                stale->program.empty() ? std::string("a missing entry") : stale->program,
                stale->entry_removed && stale->default_removed
                    ? fmt::format("the entry {} and the default in {}", files.entry.string(),
                                  files.mimeapps.string())
                : stale->entry_removed ? fmt::format("the entry {}", files.entry.string())
                                       : fmt::format("the default in {}", files.mimeapps.string()));
        return ok();
    }();
    if (!cleaned)
        KV_WARN(base::log::kRootTarget,
                "deep links: cannot check the handler of kovalune links: {}", cleaned.error());

    auto registered = []() -> Result<Registration> {
        auto exe = platform::own_executable();
        if (!exe) return fail("the program's own path is unknown");
        if (platform::installed_resource_dir(*exe)) return Registration::Installed;
        if (scheme_handler_known()) return Registration::AlreadyKnown;
        HandlerFiles files = KV_TRY(user_handler_files());
        auto done = KV_TRY(register_handler(*exe, files, false));
        if (done == Registration::Registered)
            KV_INFO(base::log::kRootTarget,
                    "deep links: kovalune links now open {} (the entry {}, the default in {})",
                    exe->string(), files.entry.string(), files.mimeapps.string());
        return done;
    }();
    if (!registered)
        KV_WARN(base::log::kRootTarget,
                "deep links: cannot register the handler of kovalune links: {}",
                registered.error());
}

}  // namespace kv::winutil
