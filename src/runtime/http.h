// The blocking HTTP client of the program's own web calls, over libcurl.
//
// `http::send` starts a request and returns as soon as the status line and headers of the
// final response have arrived; the body is then pulled by the caller, as much as it wants
// at a time, so a streamed answer is read while it is still being written. A failure with
// no response at all (connection refused, name or TLS failure, time-out) is an error text:
// libcurl's own description. A response with an error status is still a response.
//
// A Response belongs to one thread at a time; any number of requests may run at once on
// different threads. No lock of the program is taken here. Secrets travel only in headers
// and bodies, which this file never logs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kv::runtime::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::optional<std::string> body;  // sent as it is; set a Content-Type header for it
    // Limits; zero means none. `timeout` bounds the whole exchange, from connecting to the
    // last byte of the body. `read_timeout` fails a transfer that receives nothing for that
    // long.
    std::chrono::milliseconds timeout{0};
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds read_timeout{0};
    bool follow_redirects = false;
    bool accept_compressed = false;  // ask for gzip and the like (never for byte ranges)
    // When this flag becomes true, a waiting read gives up with the text "stopped"; so does
    // every transfer once the program's stop is asked for (base/stop.h).
    const std::atomic<bool>* abort = nullptr;

    // Sets (replacing) one header.
    Request& header(std::string name, std::string value);
    // A JSON body with its Content-Type.
    Request& json_body(std::string text);
};

class Transfer;

class Response {
  public:
    explicit Response(std::unique_ptr<Transfer> transfer);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    [[nodiscard]] long status() const;
    [[nodiscard]] bool success() const { return status() >= 200 && status() < 300; }
    // The last value of a header of the final response, compared without case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    [[nodiscard]] const std::string& url() const;

    // Reads up to `max` bytes of the body into `out`; 0 at the end of the body. An error is
    // libcurl's description of a broken transfer, or "stopped" when the abort flag was set.
    [[nodiscard]] Result<size_t> read(char* out, size_t max);
    // The rest of the body, failing when it is longer than `limit` bytes.
    [[nodiscard]] Result<std::string> read_all(size_t limit = 64u << 20);

  private:
    std::unique_ptr<Transfer> transfer_;
};

[[nodiscard]] Result<Response> send(const Request& request);

// Reads a body one line at a time through a buffer of 8,192 bytes. A line ends at a line
// feed, which is removed with a carriage return just before it; the last line may end with
// the body. A line that is not valid UTF-8 is a read error.
class LineReader {
  public:
    explicit LineReader(Response& response) : response_(response) {}
    // The next line, nothing at the end of the body, or the read error.
    [[nodiscard]] Result<std::optional<std::string>> next();

  private:
    Response& response_;
    char buffer_[8192];
    size_t start_ = 0;
    size_t end_ = 0;
    bool at_end_ = false;
};

}  // namespace kv::runtime::http
