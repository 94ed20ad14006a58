// Resumable model downloads. `ensure_model_file` makes sure one catalogue file is on disk:
// it downloads into "<name>.part" beside the target, in pieces fetched by several workers at
// once when the server answers byte ranges (with the piece log "<name>.part.chunks"), else
// as one stream that goes on from where an earlier attempt stopped, and puts the finished
// file in place with one rename, only when it has exactly the expected length.
//
// Threads: the call blocks its caller; a download in pieces runs its workers on threads of
// its own ("download") and waits for all of them. One download per target path runs at a
// time: a process-wide registry (behind its own lock, held only to look or mark) names the
// paths being downloaded, and a second caller for the same path waits, holding no lock,
// until the first has finished. The workers share the piece queue, the piece log and the
// first error, each behind its own lock, held only briefly; no lock is held while a piece is
// fetched.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/lock.h"
#include "base/result.h"
#include "runtime/chunk_log.h"

namespace kv::runtime {

// One record of the model catalogue (the engine owns the catalogue itself). A download reads
// `file`, `url` and `size`.
struct ModelSpec {
    std::string file;   // the file name in the models folder
    std::string url;    // the catalogue download address
    std::string label;  // the name shown to the user
    uint64_t size = 0;  // the file's exact length in bytes
    uint64_t ram = 0;   // the memory, in GiB, that the computer needs to run the model
};

// Shared between a running download and whoever shows its progress or stops it.
struct DownloadProgress {
    std::atomic<uint64_t> bytes_done{0};   // bytes of the file held so far
    std::atomic<uint64_t> bytes_total{0};  // the expected length, set when a download begins
    std::atomic<bool> stop{false};         // set to stop; cleared when a download begins
};

inline constexpr uint64_t kPieceLength = 33'554'432;  // 32 MiB
inline constexpr unsigned kWorkerCount = 6;

// The knobs of a download; the defaults are the program's.
struct DownloadTuning {
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds read_timeout{90'000};
    std::chrono::milliseconds retry_wait{2'000};  // before attempt 2; twice that before 3
};

// How every request of one download is made.
struct DownloadClient {
    DownloadTuning tuning;
    const std::atomic<bool>* stop = nullptr;
};

// The file is present afterwards, or the error says why not ("download stopped" exactly when
// `progress.stop` ended it). `org_server` is the organisation's server address when this
// device belongs to one: the file then comes from its mirror.
[[nodiscard]] Status ensure_model_file(const ModelSpec& spec, const std::filesystem::path& target,
                                       DownloadProgress& progress,
                                       const std::optional<std::string>& org_server,
                                       const DownloadTuning& tuning = {});

// "{server without trailing /}/mirror/models/{last segment of url}" for a member of an
// organisation, else the catalogue address.
[[nodiscard]] std::string model_download_url(std::string_view url,
                                             const std::optional<std::string>& org_server);

// The right to download one target path, held for the whole download and given back when the
// object ends. Claiming waits while another download of the same path runs (paths compared
// part by part).
class DownloadClaim {
  public:
    explicit DownloadClaim(std::filesystem::path target) : target_(std::move(target)) {}
    DownloadClaim(const DownloadClaim&) = delete;
    DownloadClaim& operator=(const DownloadClaim&) = delete;
    ~DownloadClaim();

  private:
    std::filesystem::path target_;
};
[[nodiscard]] std::unique_ptr<DownloadClaim> claim_download(const std::filesystem::path& target);
// Returns once no download of `target` runs.
void wait_download_idle(const std::filesystem::path& target);

[[nodiscard]] Status download_ranged(const std::string& url, uint64_t expected,
                                     const std::filesystem::path& target,
                                     DownloadProgress& progress, uint64_t piece_length,
                                     unsigned workers, const DownloadTuning& tuning = {});

// Fetches one piece [start, end) into the existing partial file. The answer must be 206
// with the Content-Range that was asked for; at most the piece's length is written. On
// failure the bytes this attempt added to `bytes_done` are taken back.
[[nodiscard]] Status fetch_piece(const DownloadClient& client, const std::string& url,
                                 const std::filesystem::path& part_path, uint64_t start,
                                 uint64_t end, DownloadProgress& progress);

// The inputs that all workers of one download share.
struct PieceJob {
    PieceJob(DownloadProgress& download_progress) : progress(download_progress) {}

    base::Guarded<std::deque<uint64_t>> pending;
    std::vector<Piece> pieces;
    base::Guarded<ChunkLog> chunk_log;
    std::filesystem::path log_path;
    base::Guarded<std::optional<Error>> first_error;
    DownloadProgress& progress;
    DownloadClient client;
    std::string url;
    std::filesystem::path part_path;
};

// The body of one worker thread: takes pieces from the front of the queue, fetches each in
// up to three attempts, marks it done and saves the log, until the queue is empty, an error
// is recorded (by any worker) or the download is stopped.
void piece_worker(PieceJob& job);

}  // namespace kv::runtime
