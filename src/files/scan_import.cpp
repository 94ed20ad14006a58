#include "files/scan_import.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "files/file_kinds.h"
#include "json/kinds.h"
#include "platform/path_check.h"
#include "privacy/storage_cleaning.h"
#include "sensitive/addresses.h"
#include "store/damage.h"
#include "store/open_sentences.h"
#include "store/store.h"

namespace kv::files {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) {
    return std::strerror(error);
}

// A full disk is told as the database's own writes tell it: the disk (by the folder the copy
// goes to) and that nothing was lost; any other failure in the system's words.
std::string failure_text(const fs::path& folder, std::string_view error) {
    if (store::is_lack_of_space(error)) return fmt::format(store::kDiskFull, folder.string());
    return std::string(error);
}

// Copies the regular file at `source` to a fresh copy in the folder; the copy's path, or the
// reason it could not be made. The source goes through the path check: a named pipe, a device
// or a file of procfs (/proc/kmsg waits for ever, /proc/self/pagemap reads as 256 GiB of
// zeros) never holds the import up, and no more than `kLargestScan` bytes are ever read.
Result<fs::path> copy_in(const fs::path& source, const fs::path& folder, std::string_view name) {
    const std::string too_large =
        fmt::format("it is larger than {} MB, more than a picture or a PDF can usefully be",
                    kLargestScan / 1'000'000);
    const platform::OpenFile in =
        KV_TRY(platform::open_caller_file(source, static_cast<uint64_t>(kLargestScan), too_large));
    platform::NewFile made = KV_TRY(platform::create_new_file(folder, name, platform::kOwnerOnly));
    const fs::path& target = made.path;
    const int out = made.file.fd();
    // A copy cut short is never left behind.
    const auto removed = [&](Error error) {
        ::unlink(target.c_str());
        return fail(std::move(error));
    };
    char buffer[65'536];
    off_t length = 0;
    for (;;) {
        const ssize_t got = ::read(in.fd(), buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return removed(errno_text(errno));
        }
        length += got;
        if (length > kLargestScan) return removed(too_large);  // it grew while it was read
        // Runs of zeros become holes, so a sparse file stays sparse in its copy.
        if (std::all_of(buffer, buffer + got, [](char c) { return c == 0; })) {
            if (::lseek(out, got, SEEK_CUR) < 0) return removed(errno_text(errno));
            continue;
        }
        if (Status written = platform::write_all(out, std::string_view(buffer, got)); !written)
            return removed(written.error());
    }
    // A hole at the end still counts.
    if (::ftruncate(out, length) != 0) return removed(errno_text(errno));
    return target;
}

// The activity's title, address and text cleaned as capture cleans a window's row and
// snapshot (the same functions capture's key calls; capture itself stands beside this
// module): a scanned letter's code or a file named after a reset token is stored text like
// any other.
struct CleanScan {
    std::string title;
    std::string address;
    std::string text;
};

CleanScan clean_scan(const ScanResult& result, const std::string& text, bool redact_contacts) {
    return {privacy::clean_for_storage(result.name, false),
            sensitive::redact_address("file://" + result.path).text,
            privacy::clean_for_storage(text, redact_contacts)};
}

Result<bool> file_it(store::Store& store, const std::string& copy, int64_t size,
                     const std::vector<std::string>& chunks, const CleanScan& clean, int64_t now) {
    KV_TRY(store.add_document_file(copy, size, now, chunks, now));
    const int64_t activity = KV_TRY(
        store.insert_activity("Scan", std::nullopt, clean.title, clean.address, now, "work"));
    const bool stored = KV_TRY(store.add_snapshot(activity, clean.text, now)).has_value();
    KV_TRY(store.extend_activity(activity, now));
    KV_TRY(store.mark_activity_urgent(activity));
    return stored;
}

}  // namespace

void write_json(json::Writer& w, const ScanResult& result) {
    w.begin_object();
    json::member(w, "name", result.name);
    json::member(w, "path", result.path);
    json::member(w, "chars", result.chars);
    json::member(w, "memoryQueued", result.memory_queued);
    json::member(w, "error", result.error);
    w.end_object();
}

ScanResult import_scan(base::Guarded<store::Store>& store, const fs::path& scans_folder,
                       std::string_view path, int64_t now, const Readers& readers,
                       bool redact_contacts) {
    ScanResult result;
    const fs::path source{std::string(path)};
    const std::string raw_name = source.filename().native();
    result.name = base::utf8_lossy(raw_name);
    if (result.name.empty() || !is_scan_file(path)) {
        result.error = std::string(kNotAScan);
        return result;
    }
    std::error_code ec;
    fs::create_directories(scans_folder, ec);
    if (ec) {
        result.error = fmt::format("Could not make the scans folder: {}",
                                   failure_text(scans_folder, ec.message()));
        return result;
    }
    // The name is a last component: it holds no "/", so the copy stays in the folder.
    auto copy = copy_in(source, scans_folder, raw_name);
    if (!copy) {
        result.error = fmt::format("Could not copy it in: {}",
                                   failure_text(scans_folder, std::string_view(copy.error())));
        return result;
    }
    result.path = base::utf8_lossy(copy->native());

    const std::optional<std::string> text = extract_text(*copy, readers);
    if (!text) {
        // Nothing is kept of a file that gave no text: the answer says it was not imported.
        ::unlink(copy->c_str());
        result.path.clear();
        result.error = std::string(kNoReadableText);
        return result;
    }
    result.chars = static_cast<int64_t>(base::char_count(*text));
    const auto size = static_cast<int64_t>(fs::file_size(*copy, ec));
    const std::vector<std::string> chunks = chunk_text(*text);

    const CleanScan clean = clean_scan(result, *text, redact_contacts);
    auto stored = file_it(*base::lock(store), result.path, ec ? 0 : size, chunks, clean, now);
    if (!stored) {
        result.error = fmt::format("Could not file it: {}", stored.error());
        return result;
    }
    result.memory_queued = *stored;
    return result;
}

}  // namespace kv::files
