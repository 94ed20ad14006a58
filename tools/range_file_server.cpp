// A small file server for download tests: it serves the files of one folder over HTTP/1.1 on
// 127.0.0.1, honours "Range: bytes=a-b" and "bytes=a-" with 206 and Content-Range, closes
// each connection after its answer, and can be told to misbehave.
//
//   range_file_server --root DIR --port-file FILE [--log FILE] [faults]
//
// It writes its port to the port file once it listens, and one line per request to the log:
// "GET /name bytes=a-b" (or "-" without a Range header). Faults:
//   --no-ranges         answer 200 with the whole file whatever was asked
//   --wrong-range       answer a range one byte later than the one asked for (unless it
//                       starts at byte 0, so that the server still looks range-capable)
//   --short-pieces      send (and announce the length of) half of each range
//   --claim-total N     state N as the total in Content-Range
//   --slow-from OFFSET  send bytes from OFFSET on at 4 KiB per 100 ms
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Options {
    fs::path root, port_file, log;
    bool no_ranges = false, wrong_range = false, short_pieces = false;
    std::optional<uint64_t> claim_total;
    std::optional<uint64_t> slow_from;
} options;

std::mutex log_mutex;

bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool send_text(int fd, const std::string& text) {
    return send_all(fd, text.data(), text.size());
}

void answer(int fd, int status, const std::string& reason, const std::string& extra = "") {
    send_text(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n" + extra + "\r\n");
}

// Sends bytes [from, to) of the file, slowly past --slow-from.
void send_file_bytes(int fd, std::ifstream& file, uint64_t from, uint64_t to) {
    std::vector<char> block(4096);
    file.seekg(static_cast<std::streamoff>(from));
    for (uint64_t at = from; at < to;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), to - at));
        file.read(block.data(), static_cast<std::streamsize>(n));
        if (options.slow_from && at >= *options.slow_from)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!send_all(fd, block.data(), n)) return;
        at += n;
    }
}

void serve(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    std::string first_line = request.substr(0, request.find("\r\n"));
    std::string path;
    if (first_line.starts_with("GET ")) path = first_line.substr(4, first_line.find(' ', 4) - 4);
    std::string range = "-";
    for (size_t at = request.find("\r\n"); at != std::string::npos && at + 2 < request.size();) {
        size_t end = request.find("\r\n", at + 2);
        std::string line = request.substr(at + 2, end - at - 2);
        if (line.size() > 6 && (line.rfind("Range:", 0) == 0 || line.rfind("range:", 0) == 0))
            range = line.substr(line.find_first_not_of(' ', 6));
        at = end;
        if (line.empty()) break;
    }
    {
        std::lock_guard guard(log_mutex);
        if (!options.log.empty())
            std::ofstream(options.log, std::ios::app)
                << "GET " << path << " " << range << std::endl;
    }
    fs::path relative = fs::path(path).relative_path();
    bool escapes =
        std::any_of(relative.begin(), relative.end(), [](const fs::path& p) { return p == ".."; });
    fs::path file_path = options.root / relative;
    std::error_code ec;
    if (path.empty() || escapes || !fs::is_regular_file(file_path, ec)) {
        answer(fd, 404, "Not Found");
        ::close(fd);
        return;
    }
    uint64_t size = fs::file_size(file_path, ec);
    std::ifstream file(file_path, std::ios::binary);
    uint64_t first = 0, last = size - 1;
    bool ranged = range != "-" && !options.no_ranges;
    if (ranged) {
        auto eq = range.find('='), dash = range.find('-');
        first = std::stoull(range.substr(eq + 1, dash - eq - 1));
        if (dash + 1 < range.size())
            last = std::min<uint64_t>(std::stoull(range.substr(dash + 1)), size - 1);
        if (first >= size) {
            answer(fd, 416, "Range Not Satisfiable",
                   "Content-Range: bytes */" + std::to_string(size) + "\r\n");
            ::close(fd);
            return;
        }
        if (options.wrong_range && first > 0) {
            ++first;
            if (last + 1 < size) ++last;
        }
    }
    uint64_t length = last - first + 1;
    std::string head;
    if (ranged) {
        std::string total = std::to_string(options.claim_total.value_or(size));
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
               "-" + std::to_string(last) + "/" + total + "\r\n";
    } else {
        head = "HTTP/1.1 200 OK\r\n";
    }
    uint64_t sent = options.short_pieces && ranged ? length / 2 : length;
    head += "Content-Length: " + std::to_string(sent) + "\r\nConnection: close\r\n\r\n";
    if (send_text(fd, head)) send_file_bytes(fd, file, first, first + sent);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--root")
            options.root = value();
        else if (arg == "--port-file")
            options.port_file = value();
        else if (arg == "--log")
            options.log = value();
        else if (arg == "--no-ranges")
            options.no_ranges = true;
        else if (arg == "--wrong-range")
            options.wrong_range = true;
        else if (arg == "--short-pieces")
            options.short_pieces = true;
        else if (arg == "--claim-total")
            options.claim_total = std::stoull(value());
        else if (arg == "--slow-from")
            options.slow_from = std::stoull(value());
    }
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::cerr << "range_file_server: cannot listen\n";
        return 1;
    }
    {
        fs::path temporary = options.port_file.string() + ".tmp";
        std::ofstream(temporary) << ntohs(address.sin_port) << "\n";
        fs::rename(temporary, options.port_file);
    }
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(serve, fd).detach();
    }
}
