#include "winutil/launch_at_login.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "base/unicode.h"
#include "platform/install_layout.h"
#include "winutil/desktop_entry.h"

namespace kv::winutil {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryName = "kovalune.desktop";

}  // namespace

Result<fs::path> autostart_entry_path() {
    auto home = xdg_home("XDG_CONFIG_HOME", ".config");
    if (!home)
        return fail("could not open the startup list (neither XDG_CONFIG_HOME nor HOME is set)");
    return *home / "autostart" / kEntryName;
}

Result<std::string> autostart_entry_text(std::string_view executable) {
    return program_entry_text(executable, "", "X-GNOME-Autostart-enabled=true\n");
}

bool launch_at_login_enabled() {
    auto path = autostart_entry_path();
    if (!path) return false;
    std::ifstream in(*path);
    if (!in) return false;
    bool runs = false;
    bool hidden = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = base::trim(line);
        if (l.starts_with("Exec=")) runs = !base::trim(l.substr(5)).empty();
        if (l.starts_with("Hidden=")) hidden = base::trim(l.substr(7)) == "true";
    }
    return runs && !hidden;
}

Result<bool> set_launch_at_login(bool enabled) {
    fs::path path = KV_TRY(autostart_entry_path());
    if (!enabled) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return fail(
                fmt::format("could not remove Kovalune from startup ({})", std::strerror(errno)));
        return false;
    }
    // The installed program outlives a build folder that is cleaned or moved.
    std::optional<fs::path> exe = platform::installed_program();
    if (!exe) {
        std::error_code ec;
        exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return fail(ec.message());
    }
    auto text = autostart_entry_text(exe->string());
    if (!text) return fail(fmt::format("could not add Kovalune to startup ({})", text.error()));
    if (auto written = replace_text_file(path, *text); !written)
        return fail(fmt::format("could not add Kovalune to startup ({})", written.error()));
    return true;
}

}  // namespace kv::winutil
