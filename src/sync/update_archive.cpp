#include "sync/update_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/path_check.h"
#include "sync/file_output.h"

namespace kv::sync {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBlockBytes = 64 * 1024;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveCloser>;

std::string archive_error(archive* a) {
    const char* text = archive_error_string(a);
    return text ? std::string(text) : std::string("unknown archive error");
}

// The entry's name as a path below the folder, or the refusal. "." and empty steps drop out;
// nothing left is the folder itself (an empty path).
Result<fs::path> relative_name(std::string_view name) {
    if (name.starts_with('/'))
        return fail(fmt::format("The update package names a file outside its folder: {}", name));
    fs::path out;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view step = name.substr(start, end - start);
        if (step == "..")
            return fail(
                fmt::format("The update package names a file outside its folder: {}", name));
        if (!step.empty() && step != ".") out /= std::string(step);
        start = end + 1;
    }
    return out;
}

Status write_file(archive* a, const fs::path& target, mode_t mode, uint64_t& total,
                  uint64_t limit) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return fail(fmt::format("cannot make the folder of {}: {}", target.string(), ec.message()));
    platform::OpenFile file(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode), 0);
    if (file.fd() < 0)
        return fail(fmt::format("cannot write {}: {}", target.string(), std::strerror(errno)));
    std::array<char, kBlockBytes> buffer;
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        if (n < 0)
            return fail(fmt::format("The update package cannot be read: {}", archive_error(a)));
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        if (total > limit) return fail("The update package unpacks to more than 1 GiB.");
        KV_TRY(write_all(file.fd(), buffer.data(), static_cast<size_t>(n), target.string()));
    }
    // The mode asked for at creation passed through the umask; set it as meant.
    if (::fchmod(file.fd(), mode) != 0)
        return fail(
            fmt::format("cannot set the mode of {}: {}", target.string(), std::strerror(errno)));
    return ok();
}

Status unpack_entries(archive* a, const fs::path& into, uint64_t limit) {
    uint64_t total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) return ok();
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return fail(fmt::format("The update package cannot be read: {}", archive_error(a)));
        const char* raw = archive_entry_pathname(entry);
        if (!raw) return fail("The update package holds an entry without a name.");
        const std::string_view name(raw);
        fs::path relative = KV_TRY(relative_name(name));
        if (archive_entry_hardlink(entry) || archive_entry_filetype(entry) == AE_IFLNK)
            return fail(fmt::format("The update package holds a link: {}", name));
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            if (relative.empty()) continue;
            std::error_code ec;
            fs::create_directories(into / relative, ec);
            if (ec)
                return fail(
                    fmt::format("cannot make {}: {}", (into / relative).string(), ec.message()));
            continue;
        }
        if (type != AE_IFREG)
            return fail(fmt::format("The update package holds a device or special file: {}", name));
        if (relative.empty())
            return fail(fmt::format("The update package holds a file without a name: {}", name));
        if (archive_entry_size_is_set(entry) &&
            static_cast<uint64_t>(archive_entry_size(entry)) > limit - total)
            return fail("The update package unpacks to more than 1 GiB.");
        const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
        KV_TRY(write_file(a, into / relative, mode, total, limit));
    }
}

}  // namespace

Status unpack_update(const fs::path& package, const fs::path& into, uint64_t limit) {
    std::error_code ec;
    if (fs::exists(into, ec)) return fail(fmt::format("{} exists already", into.string()));
    fs::create_directories(into, ec);
    if (ec) return fail(fmt::format("cannot make {}: {}", into.string(), ec.message()));
    fs::permissions(into, fs::perms(0755), fs::perm_options::replace, ec);

    Archive a(archive_read_new());
    if (!a) return fail("cannot start reading the update package");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    Status done = archive_read_open_filename(a.get(), package.c_str(), kBlockBytes) == ARCHIVE_OK
                      ? unpack_entries(a.get(), into, limit)
                      : Status(fail(fmt::format("The update package cannot be read: {}",
                                                archive_error(a.get()))));
    if (!done) fs::remove_all(into, ec);
    return done;
}

}  // namespace kv::sync
