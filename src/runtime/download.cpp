#include "runtime/download.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

#include "base/log.h"
#include "base/stop.h"
#include "base/thread_label.h"
#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "runtime/file_util.h"
#include "runtime/http.h"
#include "runtime/log_target.h"

namespace kv::runtime {
namespace {

namespace fs = std::filesystem;

constexpr size_t kStreamBlock = 1'048'576;
constexpr size_t kPieceBlock = 262'144;
constexpr int kAttempts = 3;

Error download_stopped() {
    return Error("download stopped", ErrorKind::stopped);
}

struct ContentRange {
    uint64_t first = 0;
    uint64_t last = 0;
    std::optional<uint64_t> total;
};

std::optional<uint64_t> parse_number(std::string_view text) {
    text = base::trim(text);
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*").
std::optional<ContentRange> parse_content_range(std::string_view header) {
    header = base::trim(header);
    if (!header.starts_with("bytes ")) return std::nullopt;
    header.remove_prefix(6);
    auto dash = header.find('-');
    auto slash = header.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    auto first = parse_number(header.substr(0, dash));
    auto last = parse_number(header.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    std::string_view total = base::trim(header.substr(slash + 1));
    if (total != "*") {
        range.total = parse_number(total);
        if (!range.total) return std::nullopt;
    }
    return range;
}

http::Request download_request(const DownloadClient& client, const std::string& url) {
    http::Request request;
    request.url = url;
    request.connect_timeout = client.tuning.connect_timeout;
    request.read_timeout = client.tuning.read_timeout;
    request.follow_redirects = true;
    request.abort = client.stop;
    return request;
}

// The download's own stop, or the program's (SIGTERM, Quit): a back-off pause or a piece in
// flight gives up at either.
bool stopped(const DownloadProgress& progress) {
    return progress.stop.load() || base::stop_requested();
}

// A failure of a download request: no answer, or an error status.
std::string request_failure(const Result<http::Response>& response, const std::string& url) {
    if (!response) return fmt::format("download failed: {}", response.error());
    return fmt::format("download failed: {}: status code {}", url, response->status());
}

std::optional<uint64_t> file_length(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

void remove_quietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

Status write_all_at(int fd, const char* data, size_t size, off_t offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(last_os_error());
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return ok();
}

// Waits up to `wait`, giving up early when the download is stopped.
void pause_unless_stopped(const DownloadProgress& progress, std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (!stopped(progress) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void record_first_error(PieceJob& job, const Error& error) {
    auto first = base::lock(job.first_error);
    if (!*first) *first = error;
}

// Decides whether the server takes ranges for this file: a "bytes=0-0" request must come
// back 206 with a Content-Range for byte 0 whose total (when given) is the expected length.
bool serves_ranges(const DownloadClient& client, const std::string& url, uint64_t expected) {
    http::Request probe = download_request(client, url);
    probe.header("Range", "bytes=0-0");
    auto response = http::send(probe);
    if (!response || response->status() != 206) return false;
    // A 206 without its Content-Range gives no ground for trusting the pieces either.
    auto header = response->header("Content-Range");
    auto range = header ? parse_content_range(*header) : std::nullopt;
    if (!range || range->first != 0) return false;
    return !range->total || *range->total == expected;
}

Status download_in_pieces(const DownloadClient& client, const std::string& url, uint64_t expected,
                          const fs::path& target, const fs::path& part, const fs::path& log_path,
                          DownloadProgress& progress, uint64_t piece_length, unsigned workers) {
    // The partial file and its log are used again when they agree with each other and with
    // this download; otherwise the partial file cannot be trusted and starts afresh.
    bool log_exists = fs::exists(log_path);
    auto part_length = file_length(part);
    std::optional<ChunkLog> log = ChunkLog::load(log_path, expected, piece_length);
    if (log && part_length != expected) log.reset();
    if (!log) {
        uint64_t present = 0;
        if (log_exists || (part_length && *part_length > expected)) {
            if (part_length)
                KV_INFO(kLog, "download: starting {} afresh: its partial file does not match",
                        base::utf8_lossy(target.filename().string()));
            remove_quietly(part);
        } else {
            // A partial file without a piece log was written by one stream from byte 0.
            present = part_length.value_or(0);
        }
        log = plan_pieces(present, expected, piece_length);
    }
    KV_TRY(log->save(log_path));

    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(last_os_error());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || (static_cast<uint64_t>(info.st_size) != expected &&
                                    ::ftruncate(fd, static_cast<off_t>(expected)) != 0)) {
        Error error = last_os_error();
        ::close(fd);
        return fail(error);
    }
    ::close(fd);

    progress.bytes_done = log->done_bytes();
    PieceJob job(progress);
    job.pieces = log->pieces();
    {
        auto pending = base::lock(job.pending);
        for (uint64_t i = 0; i < job.pieces.size(); ++i)
            if (!log->done.contains(i)) pending->push_back(i);
    }
    *base::lock(job.chunk_log) = *log;
    job.log_path = log_path;
    job.client = client;
    job.url = url;
    job.part_path = part;

    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) {
        auto thread = base::spawn_thread("download", [&job] { piece_worker(job); });
        if (thread) threads.push_back(std::move(*thread));
    }
    if (threads.empty()) return fail("could not start the download workers");
    for (auto& t : threads) t.join();

    if (auto first = *base::lock(job.first_error)) return fail(*first);
    ChunkLog finished = *base::lock(job.chunk_log);
    if (!finished.is_complete())
        return fail(
            fmt::format("download incomplete: {} of {} bytes", finished.done_bytes(), expected));
    uint64_t length = file_length(part).value_or(0);
    if (length != expected)
        return fail(fmt::format("download incomplete: {} of {} bytes", length, expected));
    if (::rename(part.c_str(), target.c_str()) != 0) return fail(last_os_error());
    remove_quietly(log_path);
    return ok();
}

Status finish_stream(const fs::path& part, const fs::path& target, uint64_t expected) {
    uint64_t length = file_length(part).value_or(0);
    if (length < expected)
        return fail(fmt::format("download incomplete: {} of {} bytes", length, expected));
    if (length > expected) {
        remove_quietly(part);
        return fail(fmt::format("download too long: {} of {} bytes", length, expected));
    }
    if (::rename(part.c_str(), target.c_str()) != 0) return fail(last_os_error());
    return ok();
}

Status download_in_one_stream(const DownloadClient& client, const std::string& url,
                              uint64_t expected, const fs::path& target, const fs::path& part,
                              const fs::path& log_path, DownloadProgress& progress,
                              uint64_t piece_length) {
    // What an earlier download in pieces left: its leading run of finished pieces is a
    // valid start of the file; anything else of it is not.
    if (fs::exists(log_path)) {
        auto log = ChunkLog::load(log_path, expected, piece_length);
        if (log && file_length(part) == expected) {
            ::truncate(part.c_str(), static_cast<off_t>(log->leading_run_end()));
        } else {
            remove_quietly(part);
        }
        remove_quietly(log_path);
    }
    uint64_t start = file_length(part).value_or(0);
    if (start > expected) {
        remove_quietly(part);
        start = 0;
    }
    progress.bytes_done = start;
    if (start == expected) return finish_stream(part, target, expected);

    http::Request request = download_request(client, url);
    if (start > 0) request.header("Range", fmt::format("bytes={}-", start));
    auto response = http::send(request);
    if (stopped(progress)) return fail(download_stopped());
    if (!response || response->status() >= 400) return fail(request_failure(response, url));

    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    uint64_t offset = start;
    if (response->status() == 206) {
        auto header = response->header("Content-Range");
        auto range = header ? parse_content_range(*header) : std::nullopt;
        if (!range || range->first != start)
            return fail(fmt::format("the server sent the wrong range (asked for bytes {}-, got {})",
                                    start, header.value_or("none")));
        flags |= O_APPEND;
    } else {
        flags |= O_TRUNC;
        offset = 0;
        progress.bytes_done = 0;
    }
    int fd = ::open(part.c_str(), flags, 0644);
    if (fd < 0) return fail(last_os_error());
    std::vector<char> buffer(kStreamBlock);
    for (;;) {
        if (stopped(progress)) {
            ::close(fd);
            return fail(download_stopped());
        }
        auto n = response->read(buffer.data(), buffer.size());
        if (!n) {
            ::close(fd);
            if (stopped(progress)) return fail(download_stopped());
            return fail("download interrupted: " + n.error());
        }
        if (*n == 0) break;
        if (offset + *n > expected) {
            // More than the catalogue's length: this is not the file that was asked for.
            ::close(fd);
            remove_quietly(part);
            return fail(fmt::format("download too long: more than {} bytes", expected));
        }
        if (auto written = write_all_at(fd, buffer.data(), *n, static_cast<off_t>(offset));
            !written) {
            ::close(fd);
            return written;
        }
        offset += *n;
        progress.bytes_done += *n;
    }
    ::close(fd);
    return finish_stream(part, target, expected);
}

// The target paths whose download runs now.
base::Guarded<std::vector<fs::path>>& downloads_running() {
    static base::Guarded<std::vector<fs::path>> running;
    return running;
}

constexpr std::chrono::milliseconds kTurnPoll{50};

}  // namespace

std::string model_download_url(std::string_view url, const std::optional<std::string>& org_server) {
    if (!org_server) return std::string(url);
    std::string_view server = *org_server;
    while (server.ends_with('/')) server.remove_suffix(1);
    auto slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    return fmt::format("{}/mirror/models/{}", server, name);
}

DownloadClaim::~DownloadClaim() {
    auto running = base::lock(downloads_running());
    if (auto it = std::ranges::find(*running, target_); it != running->end()) running->erase(it);
}

std::unique_ptr<DownloadClaim> claim_download(const fs::path& target) {
    for (;;) {
        {
            auto running = base::lock(downloads_running());
            if (std::ranges::find(*running, target) == running->end()) {
                running->push_back(target);
                return std::make_unique<DownloadClaim>(target);
            }
        }
        std::this_thread::sleep_for(kTurnPoll);
    }
}

void wait_download_idle(const fs::path& target) {
    for (;;) {
        {
            auto running = base::lock(downloads_running());
            if (std::ranges::find(*running, target) == running->end()) return;
        }
        std::this_thread::sleep_for(kTurnPoll);
    }
}

Status ensure_model_file(const ModelSpec& spec, const fs::path& target, DownloadProgress& progress,
                         const std::optional<std::string>& org_server,
                         const DownloadTuning& tuning) {
    auto claim = claim_download(target);
    std::error_code ec;
    if (fs::is_regular_file(target, ec)) return ok();
    progress.stop = false;
    // The partial file of an earlier attempt is kept: the download goes on from it.
    std::string url = model_download_url(spec.url, org_server);
    KV_INFO(kLog, "download: {} from {}", spec.file, url);
    return download_ranged(url, spec.size, target, progress, kPieceLength, kWorkerCount, tuning);
}

Status download_ranged(const std::string& url, uint64_t expected, const fs::path& target,
                       DownloadProgress& progress, uint64_t piece_length, unsigned workers,
                       const DownloadTuning& tuning) {
    fs::path part = sibling_with_suffix(target, ".part");
    fs::path log_path = sibling_with_suffix(target, ".part.chunks");
    progress.bytes_total = expected;
    DownloadClient client{tuning, &progress.stop};
    bool pieces = expected > piece_length && workers >= 2 && serves_ranges(client, url, expected);
    if (pieces)
        return download_in_pieces(client, url, expected, target, part, log_path, progress,
                                  piece_length, workers);
    return download_in_one_stream(client, url, expected, target, part, log_path, progress,
                                  piece_length);
}

Status fetch_piece(const DownloadClient& client, const std::string& url, const fs::path& part_path,
                   uint64_t start, uint64_t end, DownloadProgress& progress) {
    uint64_t added = 0;
    auto give_back = [&](Error error) {
        progress.bytes_done -= added;
        return fail(std::move(error));
    };
    http::Request request = download_request(client, url);
    request.header("Range", fmt::format("bytes={}-{}", start, end - 1));
    auto response = http::send(request);
    if (stopped(progress)) return give_back(download_stopped());
    if (!response || response->status() >= 400) return give_back(request_failure(response, url));
    if (response->status() != 206)
        return give_back(
            fmt::format("the server stopped sending pieces (status {})", response->status()));
    // A piece written at another offset would corrupt the file without a trace.
    auto header = response->header("Content-Range");
    auto range = header ? parse_content_range(*header) : std::nullopt;
    if (!range || range->first != start || range->last != end - 1)
        return give_back(
            fmt::format("the server sent the wrong piece (asked for bytes {}-{}, got {})", start,
                        end - 1, header.value_or("none")));
    int fd = ::open(part_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return give_back(last_os_error());
    const uint64_t length = end - start;
    std::vector<char> buffer(kPieceBlock);
    uint64_t received = 0;
    while (received < length) {
        if (stopped(progress)) {
            ::close(fd);
            return give_back(download_stopped());
        }
        size_t want = static_cast<size_t>(std::min<uint64_t>(kPieceBlock, length - received));
        auto n = response->read(buffer.data(), want);
        if (!n) {
            ::close(fd);
            return give_back(stopped(progress) ? download_stopped()
                                               : Error("download interrupted: " + n.error()));
        }
        if (*n == 0) break;
        if (auto written =
                write_all_at(fd, buffer.data(), *n, static_cast<off_t>(start + received));
            !written) {
            ::close(fd);
            return give_back(written.error());
        }
        received += *n;
        added += *n;
        progress.bytes_done += *n;
    }
    if (received < length) {
        ::close(fd);
        return give_back(
            fmt::format("download interrupted: {} of {} bytes of a piece", received, length));
    }
    if (::fdatasync(fd) != 0) {
        Error error = last_os_error();
        ::close(fd);
        return give_back(error);
    }
    ::close(fd);
    return ok();
}

void piece_worker(PieceJob& job) {
    for (;;) {
        if (base::lock(job.first_error)->has_value()) return;
        if (stopped(job.progress)) {
            record_first_error(job, download_stopped());
            return;
        }
        uint64_t index;
        {
            auto pending = base::lock(job.pending);
            if (pending->empty()) return;
            index = pending->front();
            pending->pop_front();
        }
        const Piece piece = job.pieces[index];
        Error last_error;
        bool fetched = false;
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            if (stopped(job.progress)) {
                last_error = download_stopped();
                break;
            }
            if (attempt > 1) {
                pause_unless_stopped(job.progress, job.client.tuning.retry_wait * (attempt - 1));
                if (stopped(job.progress)) {
                    last_error = download_stopped();
                    break;
                }
            }
            auto result = fetch_piece(job.client, job.url, job.part_path, piece.start, piece.end,
                                      job.progress);
            if (result) {
                fetched = true;
                break;
            }
            last_error = result.error();
        }
        if (!fetched) {
            if (last_error.kind() != ErrorKind::stopped)
                KV_WARN(kLog, "download: piece {} failed: {}", index, last_error);
            record_first_error(job, last_error);
            return;
        }
        auto log = base::lock(job.chunk_log);
        log->done.insert(index);
        if (auto saved = log->save(job.log_path); !saved) {
            record_first_error(job, saved.error());
            return;
        }
    }
}

}  // namespace kv::runtime
