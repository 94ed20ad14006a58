#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

#include "sync/minisign_key.h"
#include "sync/org_standin.h"

namespace kv::testing {
namespace {

std::string run_minisign(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/minisign");
    Child child(args, {}, dir.path());
    const auto code = child.wait(std::chrono::seconds(20));
    EXPECT_EQ(code, std::optional<int>(0)) << child.output();
    return child.output();
}

}  // namespace

int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

MinisignKey::MinisignKey() {
    (void)run_minisign(dir_, {"-G", "-W", "-f", "-p", (dir_ / "key.pub").string(), "-s",
                              (dir_ / "key.sec").string()});
    std::istringstream lines(read_text(dir_ / "key.pub"));
    std::string line;
    std::getline(lines, line);  // untrusted comment
    std::getline(lines, pub_);
}

std::string MinisignKey::sign(const std::string& message, bool legacy,
                              const std::string& trusted) const {
    static std::atomic<int> n{0};
    const std::string name = "message-" + std::to_string(++n);
    std::ofstream(dir_ / name, std::ios::binary) << message;
    std::vector<std::string> args{"-S",
                                  "-s",
                                  (dir_ / "key.sec").string(),
                                  "-m",
                                  (dir_ / name).string(),
                                  "-x",
                                  (dir_ / (name + ".sig")).string(),
                                  "-t",
                                  trusted};
    if (legacy) args.insert(args.begin() + 1, "-l");
    (void)run_minisign(dir_, args);
    return read_text(dir_ / (name + ".sig"));
}

}  // namespace kv::testing
