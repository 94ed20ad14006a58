#include "winutil/desktop_entry.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace kv::winutil {

namespace fs = std::filesystem;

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

Result<std::string> program_entry_text(std::string_view executable,
                                       std::string_view exec_arguments,
                                       std::string_view more_keys) {
    for (unsigned char c : executable)
        if (c < 0x20 || c == 0x7f)
            return fail(
                "the program's path holds a control character that a desktop entry cannot hold");
    std::string exec = exec_quoted(executable);
    if (!exec_arguments.empty()) exec = fmt::format("{} {}", exec, exec_arguments);
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Kovalune\n"
        "Comment=Keeps a private memory of your working day\n"
        "Exec={}\n"
        "Terminal=false\n"
        "{}",
        exec, more_keys);
}

Status replace_text_file(const fs::path& path, std::string_view text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            fs::remove(tmp, ec);
            return fail(fmt::format("{} cannot be written", tmp.filename().string()));
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return fail(ec.message());
    }
    return ok();
}

std::optional<fs::path> xdg_home(const char* variable, std::string_view under_home) {
    if (const char* xdg = std::getenv(variable); xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute())
        return fs::path(home) / under_home;
    return std::nullopt;
}

}  // namespace kv::winutil
