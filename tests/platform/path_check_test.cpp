// Checking a caller's path: only a regular file (or a folder where one is asked for) passes,
// and nothing it names is ever waited on, a named pipe without a writer included.
#include "platform/path_check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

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
    };
    for (const Case& c : cases) {
        const Status checked = check_caller_path(c.path, c.kind);
        EXPECT_EQ(checked ? std::string() : std::string(checked.error()), c.error) << c.path;
    }
    ::close(sock);
}

}  // namespace
}  // namespace kv::platform
