#include "winutil/launch_at_login.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kv::winutil {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryName = "kovalune.desktop";

Result<fs::path> config_home() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute())
        return fs::path(home) / ".config";
    return fail("could not open the startup list (neither XDG_CONFIG_HOME nor HOME is set)");
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r";
    size_t start = s.find_first_not_of(ws);
    if (start == std::string_view::npos) return {};
    return s.substr(start, s.find_last_not_of(ws) - start + 1);
}

}  // namespace

Result<fs::path> autostart_entry_path() {
    fs::path home = KV_TRY(config_home());
    return home / "autostart" / kEntryName;
}

std::string exec_quoted(std::string_view path) {
    std::string quoted = "\"";
    for (char c : path) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                quoted += '\\';
                quoted += c;
                break;
            case '\\':
                quoted += "\\\\\\\\";  // escaped for Exec, then again for the key file
                break;
            case '%':
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

Result<std::string> autostart_entry_text(std::string_view executable) {
    for (unsigned char c : executable)
        if (c < 0x20 || c == 0x7f)
            return fail(
                "the program's path holds a control character that a desktop entry cannot hold");
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Kovalune\n"
        "Comment=Keeps a private memory of your working day\n"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        exec_quoted(executable));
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
        std::string_view l = trim(line);
        if (l.starts_with("Exec=")) runs = !trim(l.substr(5)).empty();
        if (l.starts_with("Hidden=")) hidden = trim(l.substr(7)) == "true";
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
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    auto text = autostart_entry_text(exe.string());
    if (!text) return fail(fmt::format("could not add Kovalune to startup ({})", text.error()));
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(fmt::format("could not add Kovalune to startup ({})", ec.message()));
    // Written beside the entry and moved over it, so that a crash never leaves half an entry.
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << *text;
        out.flush();
        if (!out) {
            fs::remove(tmp, ec);
            return fail("could not add Kovalune to startup (the entry cannot be written)");
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return fail(fmt::format("could not add Kovalune to startup ({})", ec.message()));
    }
    return true;
}

}  // namespace kv::winutil
