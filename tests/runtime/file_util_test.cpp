// Writing a file through its temporary: a reader finds the old or the new whole file, and a
// write that fails at any step leaves no temporary behind.
#include "runtime/file_util.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/child.h"
#include "support/full_disk.h"
#include "support/temp_dir.h"

namespace kv::runtime {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

using testing::names_in;

TEST(ReplaceFile, AWriteThatFailsLeavesTheOldFileAndNoTemporary) {
    testing::FullDisk full;
    if (!full.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << full.why();
    testing::TempDir dir;
    fs::create_directories(dir / "answer.txt");  // a folder where the file should go
    std::ofstream(dir / "answer.txt" / "inside") << "x";

    struct Case {
        const char* why;
        fs::path path;
        std::string content;
        std::string error;
    };
    const Case cases[] = {
        // The old file fills the one page the disk has: not a byte more fits.
        {"a full disk", full.path() / "diagnostics.txt", std::string(64 * 1024, 'S'),
         "No space left on device"},
        {"a folder in the way of the rename", dir / "answer.txt", "Q: what did I sign?\n",
         "Is a directory"},
    };
    std::ofstream(full.path() / "diagnostics.txt") << "old";
    for (const Case& c : cases) {
        const std::vector<std::string> before = names_in(c.path.parent_path());
        auto written = replace_file(c.path, c.content);
        ASSERT_FALSE(written) << c.why;
        EXPECT_EQ(written.error(), c.error) << c.why;
        EXPECT_EQ(names_in(c.path.parent_path()), before) << c.why << ": no .tmp is left";
    }
    EXPECT_EQ(read_text(full.path() / "diagnostics.txt"), "old");

    // The disk with room again: the same write goes through.
    fs::remove(full.path() / "diagnostics.txt");
    ASSERT_TRUE(replace_file(full.path() / "diagnostics.txt", "new"));
    EXPECT_EQ(read_text(full.path() / "diagnostics.txt"), "new");
    EXPECT_EQ(names_in(full.path()), std::vector<std::string>{"diagnostics.txt"});
}

}  // namespace
}  // namespace kv::runtime
