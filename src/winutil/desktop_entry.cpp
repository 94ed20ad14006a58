#include "winutil/desktop_entry.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace kv::winutil {

namespace fs = std::filesystem;

std::string exec_argument(std::string_view path) {
    // The characters that the desktop entry format reserves: with any of them, the argument
    // goes in double quotes. Without, it stays bare, which is all that xdg-open 1.1.3 (Debian
    // 12) can read: it takes the Exec key's first word, quotes and all, as the program.
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = path.find_first_of(kReserved) != std::string_view::npos;
    std::string out = quote ? "\"" : "";
    for (char c : path) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                out += '\\';
                out += c;
                break;
            case '\\':
                out += "\\\\\\\\";  // escaped for Exec, then again for the key file
                break;
            case '%':
                out += "%%";
                break;
            default:
                out += c;
        }
    }
    if (quote) out += '"';
    return out;
}

Result<std::string> program_entry_text(std::string_view executable, std::string_view exec_arguments,
                                       std::string_view more_keys) {
    for (unsigned char c : executable)
        if (c < 0x20 || c == 0x7f)
            return fail(
                "the program's path holds a control character that a desktop entry cannot hold");
    std::string exec = exec_argument(executable);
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
