// Checking a caller's path: only a regular file (or a folder where one is asked for) passes,
// and nothing it names is ever waited on, a named pipe without a writer included.
#include "platform/path_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "support/child.h"
#include "support/temp_dir.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

TEST(CallerPath, OnlyARegularFileOrAFolderPasses) {
    testing::TempDir dir;
    const fs::path file = dir / "backup.kvbackup";
    std::ofstream(file) << "x";
    const fs::path folder = dir / "folder";
    fs::create_directories(folder);
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link_to_fifo = dir / "link";
    fs::create_symlink(fifo, link_to_fifo);
    const fs::path socket_path = dir / "sock";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const fs::path kmsg = dir / "kmsg.png";
    fs::create_symlink("/proc/kmsg", kmsg);
    const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const fs::path own_fd = dir / "stdout";
    fs::create_symlink("/proc/self/fd/" + std::to_string(held), own_fd);

    struct Case {
        fs::path path;
        PathKind kind;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {file, PathKind::File, ""},
        {folder, PathKind::Folder, ""},
        {folder, PathKind::File, folder.string() + " is a folder, not a file"},
        {file, PathKind::Folder, file.string() + " is a file, not a folder"},
        {fifo, PathKind::File, fifo.string() + " is a named pipe, not a file"},
        {link_to_fifo, PathKind::File, link_to_fifo.string() + " is a named pipe, not a file"},
        {socket_path, PathKind::File, socket_path.string() + " is a socket, not a file"},
        {"/dev/zero", PathKind::File, "/dev/zero is a device, not a file"},
        {dir / "missing", PathKind::File, "there is nothing at " + (dir / "missing").string()},
        {file / "below", PathKind::File, "there is nothing at " + (file / "below").string()},
        {"", PathKind::File, "no path was given"},
        // The kernel's own files pass fstat as regular ones: one waits for ever on a read.
        {kmsg, PathKind::File, kmsg.string() + " is a system file (procfs), not a file"},
        {"/proc/self/pagemap", PathKind::File,
         "/proc/self/pagemap is a system file (procfs), not a file"},
        {"/sys/kernel", PathKind::Folder, "/sys/kernel is a system folder (sysfs), not a folder"},
        // An ordinary file, but reached through a link of /proc/self/fd.
        {own_fd, PathKind::File, own_fd.string() + " is a system file (procfs), not a file"},
    };
    for (const Case& c : cases) {
        const Status checked = check_caller_path(c.path, c.kind);
        EXPECT_EQ(checked ? std::string() : std::string(checked.error()), c.error) << c.path;
    }
    ::close(sock);
    ::close(held);
}

std::string read_all(int fd) {
    std::string out;
    char block[4096];
    for (ssize_t got; (got = ::read(fd, block, sizeof block)) > 0;)
        out.append(block, static_cast<size_t>(got));
    return out;
}

TEST(CallerPath, AFileToReadIsOpenedOnlyWithinItsCap) {
    testing::TempDir dir;
    const fs::path small = dir / "small.kvbackup";
    std::ofstream(small) << "12345";
    // A sparse file with a backup's head: 250 GB that take no room.
    const fs::path huge = dir / "huge.kvbackup";
    std::ofstream(huge) << "KVLT1";
    fs::resize_file(huge, 250'000'000'000);
    const fs::path fifo = dir / "pipe.kvbackup";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path pagemap = dir / "pagemap.pdf";
    fs::create_symlink("/proc/self/pagemap", pagemap);

    struct Case {
        fs::path path;
        uint64_t largest;
        std::string outcome;  // the bytes read, or the error
    };
    const Case cases[] = {
        {small, 5, "12345"},
        {small, 4, "too large"},
        {huge, 64ull << 30, "too large"},
        {fifo, 64ull << 30, fifo.string() + " is a named pipe, not a file"},
        {pagemap, 64ull << 30, pagemap.string() + " is a system file (procfs), not a file"},
        {dir / "none", 5, "there is nothing at " + (dir / "none").string()},
    };
    for (const Case& c : cases) {
        auto opened = open_caller_file(c.path, c.largest, "too large");
        const std::string outcome = opened ? read_all(opened->fd()) : std::string(opened.error());
        EXPECT_EQ(outcome, c.outcome) << c.path;
        if (opened) {
            EXPECT_EQ(opened->size(), 5u);
        }
    }
}

TEST(CallerPath, ANewFileNeverOpensWhatIsThere) {
    testing::TempDir dir;
    const fs::path folder = dir / "Downloads";
    const fs::path outside = dir / "outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    std::ofstream(folder / "Precious.md") << "the user's own";
    std::ofstream(outside / "target.md") << "not the program's";
    fs::create_symlink(outside / "target.md", folder / "Planted.md");
    fs::create_symlink(outside / "missing.md", folder / "Dangling.md");
    ASSERT_EQ(::mkfifo((folder / "Pipe.png").c_str(), 0600), 0);
    std::ofstream(folder / "Notes") << "taken";
    std::ofstream(folder / "Twice.md") << "1";
    std::ofstream(folder / "Twice (2).md") << "2";

    struct Case {
        std::string name;
        std::string made;
    };
    const Case cases[] = {
        {"Fresh.md", "Fresh.md"},         {"Precious.md", "Precious (2).md"},
        {"Planted.md", "Planted (2).md"}, {"Dangling.md", "Dangling (2).md"},
        {"Pipe.png", "Pipe (2).png"},     {"Notes", "Notes (2)"},
        {"Twice.md", "Twice (3).md"},
    };
    for (const Case& c : cases) {
        auto made = create_new_file(folder, c.name, kUsersMode);
        ASSERT_TRUE(made) << c.name << ": " << made.error();
        EXPECT_EQ(made->path, folder / c.made);
        ASSERT_TRUE(write_all(made->file.fd(), "new"));
    }
    EXPECT_EQ(testing::read_text(folder / "Precious.md"), "the user's own");
    EXPECT_EQ(testing::read_text(outside / "target.md"), "not the program's");
    EXPECT_FALSE(fs::exists(outside / "missing.md"));
    EXPECT_EQ(fs::status(folder / "Pipe.png").type(), fs::file_type::fifo);
    EXPECT_EQ(testing::read_text(folder / "Twice (3).md"), "new");

    EXPECT_EQ(create_new_file(dir / "absent", "a.md", kUsersMode).error(),
              "No such file or directory");
    EXPECT_EQ(create_new_file(folder, "../a.md", kUsersMode).error(),
              "../a.md cannot be a file's name");

    // The mode asked for, less the umask: the user's own for a file of the user's data, the
    // umask's choice for a file the user asked for in a folder of theirs.
    const mode_t umask_before = ::umask(022);
    auto owner_only = create_new_file(folder, "Data.bin", kOwnerOnly);
    auto users = create_new_file(folder, "Note.md", kUsersMode);
    ::umask(umask_before);
    ASSERT_TRUE(owner_only && users);
    EXPECT_EQ(fs::status(owner_only->path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(users->path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

}  // namespace
}  // namespace kv::platform
