// The machine on Linux: /proc/cpuinfo, /proc/meminfo and statvfs.
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <fstream>
#include <sstream>

#include "platform/machine.h"
#include "platform/memory.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The value of the first "key : value" line of `key`; none when there is none or it is empty.
std::optional<std::string_view> first_value(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != key) continue;
        std::string_view value = trimmed(line.substr(colon + 1));
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

std::optional<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

}  // namespace

std::optional<std::string> cpuinfo_chip(std::string_view cpuinfo) {
    if (auto model = first_value(cpuinfo, "model name")) return std::string(*model);
    auto vendor = first_value(cpuinfo, "vendor_id");
    if (!vendor) return std::nullopt;
    if (*vendor == "GenuineIntel") return "Intel";
    if (*vendor == "AuthenticAMD") return "AMD";
    return std::string(*vendor);
}

std::string chip_name(const fs::path& proc_root) {
    if (auto text = read_file(proc_root / "cpuinfo"))
        if (auto chip = cpuinfo_chip(*text)) return *chip;
    utsname names{};
    if (::uname(&names) == 0 && names.machine[0] != '\0') return names.machine;
    return "unknown";
}

std::optional<uint64_t> meminfo_total_bytes_in(const fs::path& proc_root) {
    auto text = read_file(proc_root / "meminfo");
    if (!text) return std::nullopt;
    return meminfo_total_bytes(*text);
}

std::optional<uint64_t> free_disk_bytes(const fs::path& folder) {
    fs::path at = folder;
    for (;;) {
        struct statvfs disk {};
        if (::statvfs(at.c_str(), &disk) == 0) {
            const uint64_t unit = disk.f_frsize ? disk.f_frsize : disk.f_bsize;
            return static_cast<uint64_t>(disk.f_bavail) * unit;
        }
        if (!at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
}

}  // namespace kv::platform
