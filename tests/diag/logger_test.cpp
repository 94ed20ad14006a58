#include "diag/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kv::diag {
namespace {

namespace fs = std::filesystem;
using base::log::Level;
using testing::TempDir;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const fs::path& p, size_t n, char fill = 'x') {
    std::ofstream out(p, std::ios::binary);
    out << std::string(n, fill);
}

void write_record(FileLogger& logger, Level level, std::string_view target, std::string_view msg) {
    logger.write(base::log::Record{level, target, msg, std::source_location::current()});
}

TEST(LogLine, TimeLevelAndMessage) {
    struct Case {
        Level level;
        int64_t seconds;
        const char* line;
    };
    const Case cases[] = {
        {Level::Info, 1766191221, "2025-12-20T00:40:21Z INFO  Kovalune 0.5.6 starting\n"},
        {Level::Warn, 951782400, "2000-02-29T00:00:00Z WARN  Kovalune 0.5.6 starting\n"},
        {Level::Error, 4107542399, "2100-02-28T23:59:59Z ERROR Kovalune 0.5.6 starting\n"},
        {Level::Info, 0, "1970-01-01T00:00:00Z INFO  Kovalune 0.5.6 starting\n"},
        {Level::Info, -86400, "1970-01-01T00:00:00Z INFO  Kovalune 0.5.6 starting\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_line(c.level, c.seconds, "Kovalune 0.5.6 starting"), c.line);
}

TEST(LogLine, ControlCharactersInAValueAreEscapedOnItsOwnLine) {
    struct Case {
        std::string message;
        const char* line;
    };
    const Case cases[] = {
        {"pill dismissed: x\r\n2026-01-01T00:00:00Z ERROR forged line",
         "1970-01-01T00:00:00Z INFO  pill dismissed: x\\r\\n2026-01-01T00:00:00Z ERROR forged "
         "line\n"},
        {std::string("name a\0b", 8), "1970-01-01T00:00:00Z INFO  name a\\0b\n"},
        {"\x1b[2Jcleared\ttab\x7f\x01",
         "1970-01-01T00:00:00Z INFO  \\e[2Jcleared\\ttab\\x7f\\x01\n"},
        {"next\xc2\x85line \xc2\xa0kept",
         "1970-01-01T00:00:00Z INFO  next\\u0085line \xc2\xa0kept\n"},
        {"bad \xff byte", "1970-01-01T00:00:00Z INFO  bad \xef\xbf\xbd byte\n"},
        {"caf\xc3\xa9 \\n stays", "1970-01-01T00:00:00Z INFO  caf\xc3\xa9 \\n stays\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_line(Level::Info, 0, c.message), c.line) << c.line;
}

TEST(LogFile, AForgedLineStaysInsideTheRecordThatCarriedIt) {
    TempDir dir;
    FileLogger logger(dir / "kovalune.log", false);
    write_record(logger, Level::Info, "kovalune_desktop_lib::commands",
                 "pill dismissed: x\r\n2026-01-01T00:00:00Z ERROR forged line");
    auto text = read_file(dir / "kovalune.log");
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_THAT(text, ::testing::HasSubstr("x\\r\\n2026-01-01T00:00:00Z ERROR forged line\n"));
}

TEST(LogLine, KeepsOnlyTheProgramsOwnTargetsAtInfoOrAbove) {
    struct Case {
        Level level;
        const char* target;
        bool kept;
    };
    const Case cases[] = {
        {Level::Info, "kovalune_desktop_lib", true},
        {Level::Error, "kovalune_desktop_lib::store", true},
        {Level::Warn, "kovalune_desktop", true},  // exactly 16 characters
        {Level::Info, "kovalune_deskto", false},
        {Level::Info, "hyper::client", false},
        {Level::Info, "xkovalune_desktop_lib", false},
        {Level::Debug, "kovalune_desktop_lib", false},
        {Level::Trace, "kovalune_desktop_lib", false},
    };
    for (const auto& c : cases) EXPECT_EQ(keeps(c.level, c.target), c.kept) << c.target;
}

TEST(LogFile, WritesKeptRecordsOnlyAsWholeLines) {
    TempDir dir;
    FileLogger logger(dir / "kovalune.log", false);
    write_record(logger, Level::Info, "kovalune_desktop_lib::store", "store: opened");
    write_record(logger, Level::Debug, "kovalune_desktop_lib::store", "store: debug detail");
    write_record(logger, Level::Info, "rustls::client", "library noise");
    write_record(logger, Level::Error, "kovalune_desktop_lib::vault", "vault: failed");
    auto text = read_file(dir / "kovalune.log");
    std::regex line(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (INFO |ERROR) (store: opened|vault: failed)\n)");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l + "\n");
    ASSERT_EQ(lines.size(), 2u) << text;
    for (auto& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
}

TEST(LogFile, ManyThreadsNeverInterleave) {
    TempDir dir;
    FileLogger logger(dir / "kovalune.log", false);
    constexpr int kThreads = 8, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string msg = "thread " + std::to_string(t) + " " + std::string(200, char('a' + t));
            for (int i = 0; i < kLines; ++i)
                write_record(logger, Level::Info, base::log::kRootTarget, msg);
        });
    }
    for (auto& t : threads) t.join();
    std::istringstream in(read_file(dir / "kovalune.log"));
    std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INFO  thread (\d) ([a-h]{200}))");
    int count = 0;
    for (std::string l; std::getline(in, l); ++count) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        EXPECT_EQ(m[2].str(), std::string(200, char('a' + std::stoi(m[1].str()))));
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogRotation, MovesOnlyFilesLargerThanTheLimit) {
    TempDir dir;
    auto live = dir / "kovalune.log";
    write_bytes(live, 2'000'000);
    ASSERT_TRUE(rotate_log(live, kLogMaxBytes, kLogKeep));
    EXPECT_EQ(fs::file_size(live), 2'000'000u);
    EXPECT_FALSE(fs::exists(rotated_name(live, 1)));

    write_bytes(live, 2'000'001);
    ASSERT_TRUE(rotate_log(live, kLogMaxBytes, kLogKeep));
    EXPECT_FALSE(fs::exists(live));
    EXPECT_EQ(fs::file_size(rotated_name(live, 1)), 2'000'001u);
    EXPECT_EQ(rotated_name(live, 2).filename(), "kovalune.log.2");
    // A missing live file needs no rotation.
    EXPECT_TRUE(rotate_log(live, kLogMaxBytes, kLogKeep));
}

TEST(LogRotation, ShiftsOlderFilesAndDropsTheOldest) {
    TempDir dir;
    auto live = dir / "kovalune.log";
    // .1 missing, .2 and .3 present.
    write_bytes(rotated_name(live, 2), 2, '2');
    write_bytes(rotated_name(live, 3), 3, '3');
    write_bytes(live, 2'000'001, 'L');
    ASSERT_TRUE(rotate_log(live, kLogMaxBytes, kLogKeep));
    EXPECT_EQ(read_file(rotated_name(live, 3)), "22");  // .2 moved to .3, old .3 deleted
    EXPECT_FALSE(fs::exists(rotated_name(live, 2)));
    EXPECT_EQ(fs::file_size(rotated_name(live, 1)), 2'000'001u);
    EXPECT_FALSE(fs::exists(rotated_name(live, 4)));
    EXPECT_TRUE(rotate_log(live, 0, 0));  // keep 0: nothing to do
}

TEST(LogRotation, WriterChecksTheSizeBeforeEveryRecord) {
    TempDir dir;
    auto live = dir / "kovalune.log";
    write_bytes(live, 1'999'990);
    FileLogger logger(live, false);
    // The first line takes the file past its cap; the next one starts a new file.
    write_record(logger, Level::Info, base::log::kRootTarget, "line 1");
    EXPECT_FALSE(fs::exists(rotated_name(live, 1)));
    write_record(logger, Level::Info, base::log::kRootTarget, "line 2");
    ASSERT_TRUE(fs::exists(rotated_name(live, 1)));
    EXPECT_THAT(read_file(live), ::testing::MatchesRegex("[0-9TZ:-]{20} INFO  line 2\n"));
    EXPECT_THAT(read_file(rotated_name(live, 1)), ::testing::EndsWith("INFO  line 1\n"));
}

TEST(LogRotation, HugeValuesKeepTheFilesUnderTheirCaps) {
    TempDir dir;
    auto live = dir / "kovalune.log";
    FileLogger logger(live, false);
    const std::string huge = "pill: hidden (" + std::string(15'000'000, 'k') + ")";
    for (int i = 0; i < 3; ++i) write_record(logger, Level::Info, base::log::kRootTarget, huge);
    const std::string text = read_file(live);
    EXPECT_LT(text.size(), 3 * (kLogMessageChars + 100));
    EXPECT_THAT(text, ::testing::HasSubstr("INFO  pill: hidden (" +
                                           std::string(kLogMessageChars - 14, 'k') +
                                           "… (15000015 characters in all)\n"));
    // Many long lines still rotate at the cap: no file grows past it by more than one line.
    const std::string long_value(3 * kLogMessageChars, 'l');
    for (int i = 0; i < 5'000; ++i)
        write_record(logger, Level::Info, base::log::kRootTarget, long_value);
    for (unsigned n = 0; n <= kLogKeep; ++n) {
        const fs::path file = n == 0 ? live : rotated_name(live, n);
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_LE(fs::file_size(file), kLogMaxBytes + kLogMessageChars + 100) << file;
    }
    EXPECT_FALSE(fs::exists(rotated_name(live, kLogKeep + 1)));
}

TEST(LogLine, AMessageIsCutAtItsBoundWithItsLengthNoted) {
    struct Case {
        std::string message;
        std::string line;
    };
    const std::string bound(kLogMessageChars, 'a');
    const Case cases[] = {
        {bound, "1970-01-01T00:00:00Z INFO  " + bound + "\n"},
        {bound + "b", fmt::format("1970-01-01T00:00:00Z INFO  {}… ({} characters in all)\n", bound,
                                  kLogMessageChars + 1)},
        // Characters, not bytes: a cut never splits one, and 2,000 "é" are 4,000 bytes.
        {std::string(kLogMessageChars / 2, 'x') +
             [] {
                 std::string e;
                 for (size_t i = 0; i < kLogMessageChars; ++i) e += "é";
                 return e;
             }(),
         "1970-01-01T00:00:00Z INFO  " + std::string(kLogMessageChars / 2, 'x') +
             [] {
                 std::string e;
                 for (size_t i = 0; i < kLogMessageChars / 2; ++i) e += "é";
                 return e;
             }() +
             fmt::format("… ({} characters in all)\n", kLogMessageChars * 3 / 2)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_line(Level::Info, 0, c.message), c.line) << c.message.size();
}

// Each text value of a record is cut on its own, so the words around a huge one stay.
TEST(LogRecord, EachTextValueIsCutAtItsBoundWithItsLengthNoted) {
    testing::LogCapture log;
    const size_t bound = base::log::kValueChars;
    const std::string huge(15'000'000, 'k');
    const std::string exact(bound, 'a');
    std::string accents;
    for (size_t i = 0; i < bound + 1; ++i) accents += "é";
    const std::string note_huge = "… (15000000 characters in all)";
    KV_INFO(base::log::kRootTarget, "pill dismissed: {} (from {})", huge, "notch");
    KV_INFO(base::log::kRootTarget, "view {} and {}", std::string_view(huge), huge.c_str());
    KV_INFO(base::log::kRootTarget, "kept {} whole, {} of {}", exact, 7, "them");
    KV_INFO(base::log::kRootTarget, "name {:>3}|{}", "ab", accents);
    KV_INFO(base::log::kRootTarget, "backup: {}", Error(huge, ErrorKind::no_space));
    const std::vector<std::string> expected = {
        "pill dismissed: " + std::string(bound, 'k') + note_huge + " (from notch)",
        "view " + std::string(bound, 'k') + note_huge + " and " + std::string(bound, 'k') +
            note_huge,
        "kept " + exact + " whole, 7 of them",
        // Characters, not bytes: the cut never splits one.
        "name  ab|" + accents.substr(0, 2 * bound) +
            fmt::format("… ({} characters in all)", bound + 1),
        "backup: " + std::string(bound, 'k') + note_huge,
    };
    EXPECT_EQ(log.messages(), expected);
}

TEST(LogInit, RotatesALargeLeftoverBeforeTheFirstLine) {
    TempDir dir;
    auto live = dir / "kovalune.log";
    write_bytes(live, 2'000'001);
    init_logger(live);
    KV_INFO(base::log::kRootTarget, "Kovalune {} starting", "0.5.6");
    KV_DEBUG(base::log::kRootTarget, "not kept");
    EXPECT_EQ(fs::file_size(rotated_name(live, 1)), 2'000'001u);
    EXPECT_THAT(read_file(live),
                ::testing::MatchesRegex("[0-9TZ:-]{20} INFO  Kovalune 0.5.6 starting\n"));
}

TEST(LogPanicDeathTest, UncaughtErrorOnAnUnnamedThreadIsLogged) {
    TempDir dir;
    auto live = dir / "kovalune.log";
    EXPECT_DEATH(
        {
            init_logger(live);
            std::thread([] { throw std::runtime_error("index out of range"); }).join();
        },
        "panic on thread \\?: uncaught std::runtime_error: index out of range");
    EXPECT_THAT(read_file(live),
                ::testing::HasSubstr(
                    "ERROR panic on thread ?: uncaught std::runtime_error: index out of range\n"));
}

}  // namespace
}  // namespace kv::diag
