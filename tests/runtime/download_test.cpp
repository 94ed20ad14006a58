#include "runtime/download.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/stop.h"
#include "stand_ins.h"
#include "support/log_capture.h"

namespace kv::runtime {
namespace {

using namespace std::chrono_literals;
using testing::read_text_file;
using testing::write_text_file;

constexpr uint64_t kPiece = 65'536;
constexpr uint64_t kSize = 650'000;  // ten pieces, the last one shorter

std::string file_bytes(uint64_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 2463534242u;
    for (auto& b : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<char>(x);
    }
    return bytes;
}

std::string piece_range(uint64_t index) {
    uint64_t start = index * kPiece;
    return fmt::format("bytes={}-{}", start, std::min(start + kPiece, kSize) - 1);
}

// The ranges of pieces `first` to 9, sorted as texts.
std::vector<std::string> pieces_from(uint64_t first) {
    std::vector<std::string> out;
    for (uint64_t i = first; i < 10; ++i) out.push_back(piece_range(i));
    std::ranges::sort(out);
    return out;
}

// The ranges the server was asked for after its first request (the probe), sorted.
std::vector<std::string> pieces_fetched(const testing::RangeServer& server) {
    auto ranges = server.ranges();
    std::vector<std::string> out(ranges.begin() + std::min<size_t>(1, ranges.size()), ranges.end());
    std::ranges::sort(out);
    return out;
}

DownloadTuning quick() {
    DownloadTuning tuning;
    tuning.retry_wait = 10ms;
    tuning.read_timeout = 10s;
    return tuning;
}

class Download : public ::testing::Test {
  protected:
    Download() {
        std::filesystem::create_directories(served());
        std::filesystem::create_directories(models());
        write_text_file(served() / "model.gguf", content_);
    }
    [[nodiscard]] std::filesystem::path served() const { return dir_ / "served"; }
    [[nodiscard]] std::filesystem::path models() const { return dir_ / "models"; }
    [[nodiscard]] std::filesystem::path target() const { return models() / "model.gguf"; }
    [[nodiscard]] std::filesystem::path part() const { return models() / "model.gguf.part"; }
    [[nodiscard]] std::filesystem::path piece_log() const {
        return models() / "model.gguf.part.chunks";
    }

    Status fetch(const testing::RangeServer& server, uint64_t expected = kSize,
                 uint64_t piece = kPiece) {
        return download_ranged(server.url("model.gguf"), expected, target(), progress_, piece,
                               kWorkerCount, quick());
    }

    testing::TempDir dir_;
    std::string content_ = file_bytes(kSize);
    DownloadProgress progress_;
};

TEST_F(Download, InPiecesEveryPieceOnceThenTheFileMovesIntoPlace) {
    testing::RangeServer server(served());
    ASSERT_TRUE(fetch(server));
    EXPECT_EQ(read_text_file(target()), content_);
    EXPECT_FALSE(std::filesystem::exists(part()));
    EXPECT_FALSE(std::filesystem::exists(piece_log()));
    EXPECT_EQ(progress_.bytes_done, kSize);
    EXPECT_EQ(progress_.bytes_total, kSize);

    EXPECT_EQ(server.ranges().front(), "bytes=0-0");  // the probe
    EXPECT_EQ(pieces_fetched(server), pieces_from(0));
}

TEST_F(Download, AStoppedDownloadGoesOnWithTheMissingPiecesOnly) {
    {
        testing::LogCapture log;
        testing::RangeServer slow(served(), {"--slow-from", std::to_string(3 * kPiece)});
        Status result;
        std::thread download([&] { result = fetch(slow); });
        // Stop once the three fast pieces are in the saved log.
        for (int i = 0; i < 2'000; ++i) {
            auto saved = ChunkLog::deserialize(read_text_file(piece_log()));
            if (saved && saved->done.size() >= 3) break;
            std::this_thread::sleep_for(2ms);
        }
        progress_.stop = true;
        download.join();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "download stopped");
        EXPECT_TRUE(log.matching("download: piece").empty());  // a stop is no failure
        auto saved = ChunkLog::load(piece_log(), kSize, kPiece);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->done, (std::set<uint64_t>{0, 1, 2}));
        EXPECT_EQ(progress_.bytes_done, 3 * kPiece);  // pieces in flight took their bytes back
        EXPECT_EQ(std::filesystem::file_size(part()), kSize);
    }
    testing::RangeServer server(served());
    progress_.stop = false;
    ASSERT_TRUE(fetch(server));
    EXPECT_EQ(read_text_file(target()), content_);
    EXPECT_EQ(pieces_fetched(server), pieces_from(3));
}

TEST_F(Download, APieceThatIsNotTheOneAskedForIsRefused) {
    struct Case {
        std::vector<std::string> faults;
        std::string error_start;
    };
    const Case cases[] = {
        {{"--wrong-range"}, "the server sent the wrong piece (asked for bytes "},
        {{"--short-pieces"}, "download interrupted: 32768 of 65536 bytes of a piece"},
    };
    for (const Case& c : cases) {
        testing::LogCapture log;
        testing::RangeServer server(served(), c.faults);
        Status result = fetch(server);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
        EXPECT_FALSE(std::filesystem::exists(target()));
        auto warnings = log.matching("download: piece ");
        ASSERT_FALSE(warnings.empty());
        EXPECT_NE(warnings[0].find(c.error_start.substr(0, 20)), std::string::npos) << warnings[0];
        // Every piece but the first was asked for three times before the download gave up.
        auto ranges = server.ranges();
        EXPECT_EQ(std::ranges::count(ranges, piece_range(1)), 3) << c.faults[0];
        std::filesystem::remove(part());
        std::filesystem::remove(piece_log());
    }
}

// The pauses between a piece's attempts end at the program's stop, as its other waits do.
TEST_F(Download, TheProgramsStopEndsTheBackOffBetweenAttempts) {
    testing::RangeServer server(served(), {"--wrong-range"});
    DownloadTuning tuning = quick();
    tuning.retry_wait = 60s;
    Status result;
    const auto started = std::chrono::steady_clock::now();
    std::thread download([&] {
        result = download_ranged(server.url("model.gguf"), kSize, target(), progress_, kPiece,
                                 kWorkerCount, tuning);
    });
    // The probe, then the first attempt of every worker's piece: each is in its pause.
    for (int i = 0; i < 5'000 && server.ranges().size() < 1 + kWorkerCount; ++i)
        std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(100ms);
    base::request_stop();
    download.join();
    base::clear_stop_for_tests();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the pause was slept out";
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "download stopped");
    EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(Download, OneStreamGoesOnFromThePartialFile) {
    write_text_file(part(), content_.substr(0, 1'000));
    {
        // A server that ignores ranges: the whole file again, from byte 0.
        testing::RangeServer whole(served(), {"--no-ranges"});
        ASSERT_TRUE(fetch(whole));
        EXPECT_EQ(whole.ranges(), (std::vector<std::string>{"bytes=0-0", "bytes=1000-"}));
        EXPECT_EQ(read_text_file(target()), content_);
    }
    std::filesystem::remove(target());
    write_text_file(part(), content_.substr(0, 1'000));
    testing::RangeServer server(served());
    // Through the entry point (one 32 MiB piece covers the file: no probe, one stream) the
    // partial file of a .gguf target is kept and continued.
    ASSERT_TRUE(ensure_model_file({"model.gguf", server.url("model.gguf"), "", kSize, 0}, target(),
                                  progress_, std::nullopt, quick()));
    EXPECT_EQ(server.ranges(), (std::vector<std::string>{"bytes=1000-"}));
    EXPECT_EQ(read_text_file(target()), content_);

    std::filesystem::remove(target());
    write_text_file(part(), content_.substr(0, 1'000));
    testing::RangeServer shifted(served(), {"--wrong-range"});
    Status refused = fetch(shifted, kSize, kSize);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error(),
        "the server sent the wrong range (asked for bytes 1000-, got bytes 1001-649999/650000)");
}

TEST_F(Download, OnlyAFileOfExactlyTheExpectedLengthIsMovedIntoPlace) {
    testing::RangeServer server(served());
    Status short_file = fetch(server, kSize + 10);  // the probe's total differs: one stream
    ASSERT_FALSE(short_file);
    EXPECT_EQ(short_file.error(), "download incomplete: 650000 of 650010 bytes");
    EXPECT_FALSE(std::filesystem::exists(target()));
    EXPECT_EQ(std::filesystem::file_size(part()), kSize);  // kept for the next attempt

    std::filesystem::remove(part());
    Status long_file = fetch(server, kSize - 10);
    ASSERT_FALSE(long_file);
    EXPECT_EQ(long_file.error(), "download too long: more than 649990 bytes");
    EXPECT_FALSE(std::filesystem::exists(target()));
    EXPECT_FALSE(std::filesystem::exists(part()));

    // A partial file longer than the whole is discarded, not moved into place.
    write_text_file(part(), content_ + "tail");
    ASSERT_TRUE(fetch(server, kSize, kSize));
    EXPECT_EQ(read_text_file(target()), content_);
}

TEST_F(Download, APartialFileWhoseLogIsRejectedStartsAfresh) {
    // A full-length partial file of zeros whose log came from another piece length: its bytes
    // are not the file's and must not be counted as finished pieces.
    write_text_file(part(), std::string(kSize, '\0'));
    ASSERT_TRUE((ChunkLog{kSize, 16'777'216, {0}}).save(piece_log()));
    testing::RangeServer server(served());
    ASSERT_TRUE(fetch(server));
    EXPECT_EQ(read_text_file(target()), content_);
    EXPECT_EQ(server.ranges().size(), 11u);  // the probe and all ten pieces
}

TEST(DownloadFile, PresentTargetsAndMirrorAddresses) {
    testing::TempDir dir;
    write_text_file(dir / "m.bin", "done");
    DownloadProgress progress;
    progress.stop = true;
    const std::string nowhere = fmt::format("http://127.0.0.1:{}/m.bin", testing::closed_port());
    EXPECT_TRUE(
        ensure_model_file({"m.bin", nowhere, "", 4, 0}, dir / "m.bin", progress, std::nullopt));
    EXPECT_TRUE(progress.stop);  // untouched: nothing was done
    EXPECT_EQ(progress.bytes_total, 0u);

    struct Case {
        const char* url;
        std::optional<std::string> server;
        const char* address;
    };
    const Case cases[] = {
        {"https://hub.example/org/repo/resolve/main/model.gguf", std::nullopt,
         "https://hub.example/org/repo/resolve/main/model.gguf"},
        {"https://hub.example/org/repo/resolve/main/model.gguf", "https://sync.acme.example///",
         "https://sync.acme.example/mirror/models/model.gguf"},
        {"model.gguf", "https://sync.acme.example",
         "https://sync.acme.example/mirror/models/model.gguf"},
    };
    for (const Case& c : cases) EXPECT_EQ(model_download_url(c.url, c.server), c.address);
}

TEST(DownloadFile, OneDownloadOfAPathAtATime) {
    testing::TempDir dir;
    auto first = claim_download(dir / "a" / "m.gguf");
    auto other_path = claim_download(dir / "b" / "m.gguf");  // another file: no wait
    std::atomic<bool> second_claimed{false}, idle{false};
    std::thread second([&] {
        auto claim =
            claim_download(dir / "a" / ".." / "a" / "m.gguf");  // another spelling: another path
        claim = claim_download(dir / "a" / "m.gguf");
        second_claimed = true;
    });
    std::thread waiter([&] {
        wait_download_idle(dir / "a" / "m.gguf");
        idle = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(second_claimed);
    EXPECT_FALSE(idle);
    first.reset();
    second.join();
    waiter.join();
    EXPECT_TRUE(second_claimed);
    EXPECT_TRUE(idle);
}

TEST(PieceWorker, EndsAtOnceWithNothingToDoOrWhenStopped) {
    DownloadProgress progress;
    PieceJob idle(progress);
    piece_worker(idle);
    EXPECT_FALSE(base::lock(idle.first_error)->has_value());

    testing::LogCapture log;
    progress.stop = true;
    PieceJob stopped(progress);
    base::lock(stopped.pending)->push_back(0);
    stopped.pieces = {{0, 10}};
    piece_worker(stopped);
    EXPECT_EQ(*base::lock(stopped.first_error), "download stopped");
    EXPECT_EQ(base::lock(stopped.pending)->size(), 1u);  // the piece was not taken
    EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace kv::runtime
