// Whether a path read from data lies inside a folder of ours: on real folders and links, since
// a linked folder or a ".." after a link is where a lexical test goes wrong.
#include "base/path_inside.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace kv::base {
namespace {

namespace fs = std::filesystem;

TEST(PathInside, OnlyWhatLiesInsideTheFolderAfterItsLinks) {
    testing::TempDir dir;
    const fs::path shots = dir / "shots";
    fs::create_directories(shots / "sub");
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "shots2");
    fs::create_directory_symlink(dir / "outside", shots / "away");
    fs::create_symlink(dir / "outside" / "x.jpg", shots / "link.jpg");
    struct Case {
        fs::path path;
        fs::path folder;
        bool inside;
    };
    const Case cases[] = {
        {shots / "1-1.jpg", shots, true},
        {shots / "sub" / "1-1.jpg", shots, true},
        {shots / "sub" / ".." / "1-1.jpg", shots, true},
        {shots / "1-1.jpg", dir / "shots/", true},
        {shots / "link.jpg", shots, true},  // the link itself, not what it points at
        {shots, shots, false},
        {dir / "shots" / ".", shots, false},
        {shots / "..", shots, false},
        {shots / ".." / "kovalune.db", shots, false},
        {dir / "shots2" / "1-1.jpg", shots, false},  // a name that only begins like the folder
        {shots / "away" / "x.jpg", shots, false},
        {shots / "away" / ".." / "x.jpg", shots, false},  // ".." after a link leaves it
        {fs::path("shots") / "1-1.jpg", "shots", false},  // relative: never
        {"", shots, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace kv::base
