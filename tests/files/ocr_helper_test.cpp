// The OCR helper stopped while a tool of its own runs (a stand-in tesseract that never ends):
// asked to stop, as its caller does and as the death signal does when the caller is gone, it
// ends the tool and removes its folder of page images; killed outright, its tool still ends,
// told by its own death signal, and the folder is left for start-up's clean-up.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "support/child.h"
#include "support/process_runs.h"
#include "support/script_file.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

std::vector<fs::path> ocr_folders(const fs::path& temp) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp, ec))
        if (entry.path().filename().string().starts_with("kovalune-ocr-"))
            out.push_back(entry.path());
    return out;
}

TEST(OcrHelper, AStopEndsItsToolAndRemovesItsPages) {
    struct Case {
        const char* why;
        int signal;
        int exit;
        bool pages_removed;
    };
    const Case cases[] = {
        {"asked to stop", SIGTERM, 128 + SIGTERM, true},
        {"a hang-up", SIGHUP, 128 + SIGHUP, true},
        {"killed outright", SIGKILL, 128 + SIGKILL, false},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "tmp");
        const fs::path pid_file = dir / "tesseract.pid";
        testing::write_script(dir / "bin/tesseract",
                              "echo $$ > '" + pid_file.string() + "'\nexec sleep 120\n");
        std::ofstream(dir / "scan.png") << "\x89PNG\r\n\x1a\n";
        const std::string path = (dir / "bin").string() + ":" + std::getenv("PATH");
        // In a group of its own, as its caller starts it.
        testing::Child ocr(
            {(fs::path(KV_BUILD_DIR) / "kovalune-ocr").string(), (dir / "scan.png").string()},
            {{"PATH", path}, {"TMPDIR", (dir / "tmp").string()}}, dir.path(), true);
        ASSERT_TRUE(ocr.started()) << c.why;
        ASSERT_TRUE(eventually([&] { return testing::pid_in(pid_file) > 0; }, 10s)) << c.why;
        const pid_t tool = testing::pid_in(pid_file);
        ASSERT_EQ(ocr_folders(dir / "tmp").size(), 1u) << c.why;

        ocr.signal(c.signal);
        EXPECT_EQ(ocr.wait(5s), c.exit) << c.why << ": " << ocr.output();
        EXPECT_TRUE(eventually([&] { return !testing::process_runs(tool); }, 5s))
            << c.why << ": the stand-in tesseract still runs";
        EXPECT_EQ(ocr_folders(dir / "tmp").empty(), c.pages_removed) << c.why;
        if (testing::process_runs(tool)) ::kill(tool, SIGKILL);  // nothing is left running
    }
}

}  // namespace
}  // namespace kv
