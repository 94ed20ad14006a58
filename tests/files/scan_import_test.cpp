// Scan import on a real store with the real OCR helper: copies named without overwriting,
// the kinds refused, too little text, things that are not regular files, the urgent "Scan"
// activity, and the Store left free while the helper reads.
#include "files/scan_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "files/files_fixture.h"
#include "support/store_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1'700'000'000'000;
const std::string kReceipt = "Receipt number 2024 for the garden design work";

class ScanImportTest : public testing::StoreTest {
  protected:
    files::ScanResult import(const fs::path& path,
                             const files::Readers& readers = testing::built_readers()) {
        return files::import_scan(guarded_store(), scans_, path.string(), kNow, readers, true);
    }
    std::vector<std::string> copies() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(scans_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    testing::FilesFolder folder_;
    fs::path scans_ = dir_ / "scans";
};

TEST_F(ScanImportTest, TheSameNameThriceGivesNumberedCopiesReadableByTheUserAlone) {
    const auto receipt = folder_.picture("receipt.jpg", kReceipt);
    // The usual umask, which leaves a file made 0666 readable by everyone.
    const mode_t umask_before = ::umask(022);
    for (int i = 0; i < 3; ++i) {
        const files::ScanResult r = import(receipt);
        EXPECT_EQ(r.error, std::nullopt) << *r.error;
        EXPECT_EQ(r.name, "receipt.jpg");
        EXPECT_GE(r.chars, 40);
        // The same lines a third time count as recurring chrome of the source "Scan".
        if (i == 0) {
            EXPECT_TRUE(r.memory_queued);
        }
    }
    ::umask(umask_before);
    EXPECT_EQ(copies(),
              (std::vector<std::string>{"receipt (2).jpg", "receipt (3).jpg", "receipt.jpg"}));
    for (const std::string& name : copies())
        EXPECT_EQ(fs::status(scans_ / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
    EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE mtime = " + std::to_string(kNow) +
                     " AND indexed_at = " + std::to_string(kNow)),
              3);
    EXPECT_EQ(rows("SELECT app_name || '|' || window_title || '|' || url || '|' || memory_status "
                   "|| '|' || scope "
                   "FROM activities ORDER BY id LIMIT 1"),
              (std::vector<std::string>{"Scan|receipt.jpg|file://" +
                                        (scans_ / "receipt.jpg").string() + "|urgent|work"}));
}

// A scan is stored text like a window's reading: a reset link read off the paper keeps its
// host and loses its token in the snapshot, the raw text included.
TEST_F(ScanImportTest, TheSnapshotOfAScanIsCleanedAsCapturesAre) {
    const auto letter = folder_.picture(
        "letter.png", "Reset https://auth.example.com/r?token=SECRETVALUE123456789");
    const files::ScanResult r = import(letter);
    ASSERT_EQ(r.error, std::nullopt) << *r.error;
    const std::string stored = text("SELECT text || '|' || raw_text FROM snapshots");
    EXPECT_NE(stored.find("auth.example.com"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("SECRETVALUE"), std::string::npos) << stored;
}

TEST_F(ScanImportTest, RefusalsAndFailures) {
    const auto gif = folder_.write("anim.gif", "GIF89a");
    const auto none = folder_.write("noextension", "x");
    const auto small = folder_.picture("small.png", "Hi");
    fs::create_directories(folder_.root() / "folder.pdf");
    const auto fifo = folder_.root() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // 2 GB that take no room: refused by its size, never copied.
    const auto huge = folder_.write("huge.png", "\x89PNG");
    fs::resize_file(huge, uint64_t{2} << 30);
    // Files of procfs that say they are regular: one waits for ever on a read, the other reads
    // as 256 GiB of zeros.
    const auto kmsg = folder_.root() / "kmsg.png";
    fs::create_symlink("/proc/kmsg", kmsg);
    const auto pagemap = folder_.root() / "pagemap.pdf";
    fs::create_symlink("/proc/self/pagemap", pagemap);
    struct Case {
        fs::path path;
        std::string error;
        bool copied;
    };
    const std::vector<Case> cases = {
        {gif, "Not an image or a PDF.", false},
        {none, "Not an image or a PDF.", false},
        {folder_.root() / "folder.pdf",
         "Could not copy it in: " + (folder_.root() / "folder.pdf").string() +
             " is a folder, not a file",
         false},
        {fifo, "Could not copy it in: " + fifo.string() + " is a named pipe, not a file", false},
        {folder_.root() / "missing.png",
         "Could not copy it in: there is nothing at " + (folder_.root() / "missing.png").string(),
         false},
        {kmsg, "Could not copy it in: " + kmsg.string() + " is a system file (procfs), not a file",
         false},
        {pagemap,
         "Could not copy it in: " + pagemap.string() + " is a system file (procfs), not a file",
         false},
        {small, "No readable text was found on it.", false},
        {huge,
         "Could not copy it in: it is larger than 200 MB, more than a picture or a PDF can "
         "usefully be",
         false},
    };
    for (const auto& c : cases) {
        const files::ScanResult r = import(c.path);
        EXPECT_EQ(r.error, c.error) << c.path;
        EXPECT_EQ(r.chars, 0) << c.path;
        EXPECT_FALSE(r.memory_queued) << c.path;
        EXPECT_EQ(r.path.empty(), !c.copied) << c.path;
    }
    // Nothing is kept of a file that was answered as unreadable.
    EXPECT_EQ(copies(), (std::vector<std::string>{}));
    EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 0);
}

TEST_F(ScanImportTest, ASparseFileIsCopiedSparse) {
    const fs::path helper = folder_.write("echo-ocr.sh", "#!/bin/sh\necho '" + kReceipt + "'\n");
    fs::permissions(helper, fs::perms::owner_all);
    const auto scan = folder_.write("holes.png", "head");
    fs::resize_file(scan, 150'000'000);
    {
        std::ofstream tail(scan, std::ios::binary | std::ios::in | std::ios::ate);
        tail << "tail";
    }
    const files::ScanResult r = import(scan, files::Readers{helper, std::nullopt, "pdftotext"});
    ASSERT_EQ(r.error, std::nullopt) << *r.error;
    struct stat copy {};
    ASSERT_EQ(::stat(r.path.c_str(), &copy), 0);
    EXPECT_EQ(copy.st_size, 150'000'004);
    EXPECT_LT(copy.st_blocks * 512, 10'000'000) << "the copy filled its holes";
    std::ifstream in(r.path, std::ios::binary);
    std::string head(4, '\0');
    in.read(head.data(), 4);
    in.seekg(-4, std::ios::end);
    std::string tail(4, '\0');
    in.read(tail.data(), 4);
    EXPECT_EQ(head + tail, "headtail");
}

TEST_F(ScanImportTest, UpperCaseExtensionsAreTakenAndKept) {
    const auto photo = folder_.picture("photo.JPG", kReceipt);
    const files::ScanResult r = import(photo);
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(copies(), (std::vector<std::string>{"photo.JPG"}));
    EXPECT_EQ(text("SELECT ext FROM files"), "jpg");
}

TEST_F(ScanImportTest, TheStoreIsFreeWhileTheHelperReads) {
    // A helper that says it started, then waits for the test to take the Store lock and say so.
    const fs::path started = folder_.root() / "started";
    const fs::path go = folder_.root() / "go";
    const fs::path helper =
        folder_.write("slow-ocr.sh", "#!/bin/sh\ntouch '" + started.string() +
                                         "'\ni=0\nwhile [ ! -f '" + go.string() +
                                         "' ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\n"
                                         "[ -f '" +
                                         go.string() + "' ] && echo '" + kReceipt + "'\n");
    fs::permissions(helper, fs::perms::owner_all);
    const auto scan = folder_.write("letter.png", "not really a picture");
    files::ScanResult result;
    std::thread importer([&] {
        result = import(scan, files::Readers{helper, std::nullopt, "pdftotext"});
    });
    while (!fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        auto store = base::lock(guarded_store());
        std::ofstream(go) << "go";
    }
    importer.join();
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_TRUE(result.memory_queued);
}

TEST(ScanResultJson, KeysInOrder) {
    std::string out;
    json::Writer w(out);
    files::write_json(w, files::ScanResult{"a.png", "/s/a.png", 42, true, std::nullopt});
    EXPECT_EQ(out,
              R"({"name":"a.png","path":"/s/a.png","chars":42,"memoryQueued":true,"error":null})");
}

}  // namespace
}  // namespace kv
