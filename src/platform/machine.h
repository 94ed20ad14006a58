// What the machine report needs to know of this computer: its processor, its memory and the
// free space of a folder's disk. Each reader takes the folder it reads (the /proc folder, the
// data folder) so that a test can hand it a folder of fixture files. Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

// The processor named by a /proc/cpuinfo text: the first "model name" ("AMD EPYC 7763 64-Core
// Processor"), else the maker of the first "vendor_id" ("Intel" for GenuineIntel, "AMD" for
// AuthenticAMD, the text itself for another); none when the text names neither.
[[nodiscard]] std::optional<std::string> cpuinfo_chip(std::string_view cpuinfo);

// The processor of `proc_root`/cpuinfo; the machine's architecture (uname, "x86_64") when
// that file does not name it.
[[nodiscard]] std::string chip_name(const std::filesystem::path& proc_root);

// Total memory by `proc_root`/meminfo in bytes; none when the file is missing or unreadable.
[[nodiscard]] std::optional<uint64_t> meminfo_total_bytes_in(
    const std::filesystem::path& proc_root);

// The bytes an unprivileged user may still write on the disk that holds `folder` (statvfs);
// a folder not made yet counts by its nearest existing parent. None when no parent answers.
[[nodiscard]] std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& folder);

}  // namespace kv::platform
