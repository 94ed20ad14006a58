#include "runtime/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/stop.h"
#include "base/utf8_lossy.h"

namespace kv::runtime::http {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equal_no_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view strip_crlf(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

Request& Request::header(std::string name, std::string value) {
    std::erase_if(headers, [&](const auto& h) { return equal_no_case(h.first, name); });
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Request& Request::json_body(std::string text) {
    body = std::move(text);
    return header("Content-Type", "application/json");
}

// One libcurl transfer driven through its own multi handle, so that the caller pulls the
// body at its own pace instead of being called back.
class Transfer {
  public:
    Transfer() : easy_(curl_easy_init()), multi_(curl_multi_init()) { errbuf_[0] = '\0'; }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (multi_ && easy_ && added_) curl_multi_remove_handle(multi_, easy_);
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
        curl_slist_free_all(header_list_);
    }

    Status start(const Request& request) {
        if (!easy_ || !multi_) return fail("could not set up the HTTP client");
        follow_ = request.follow_redirects;
        abort_ = request.abort;
        url_ = request.url;
        curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // A proxy from the environment must never see a loopback request.
        curl_easy_setopt(easy_, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        // libcurl asks this as a transfer goes on; a stop of the program or of this request
        // aborts it, even while it connects or waits for the first byte.
        curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
        if (request.method == "POST") {
            body_ = request.body.value_or("");
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body_.size()));
        } else if (request.method != "GET") {
            curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            if (request.body) {
                body_ = *request.body;
                curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
                curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(body_.size()));
            }
        }
        // "Expect: 100-continue" would hold a large body back for a second round trip.
        header_list_ = curl_slist_append(header_list_, "Expect:");
        for (const auto& [name, value] : request.headers) {
            std::string line = name + ": " + value;
            header_list_ = curl_slist_append(header_list_, line.c_str());
        }
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
        if (request.timeout.count() > 0)
            curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        if (request.connect_timeout.count() > 0)
            curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(request.connect_timeout.count()));
        if (request.read_timeout.count() > 0) {
            long seconds = static_cast<long>((request.read_timeout.count() + 999) / 1000);
            curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, seconds);
        }
        if (request.follow_redirects) {
            curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
        }
        if (request.accept_compressed) curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
            return fail("could not set up the HTTP client");
        added_ = true;
        while (!headers_done_) {
            if (finished_) {
                if (result_ != CURLE_OK) return fail(error_text());
                headers_done_ = true;  // a response without a body
                break;
            }
            KV_TRY(perform());
            if (!headers_done_ && !finished_) wait();
        }
        char* effective = nullptr;
        if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            url_ = effective;
        return ok();
    }

    Result<size_t> read(char* out, size_t max) {
        while (pos_ == pending_.size()) {
            pending_.clear();
            pos_ = 0;
            if (finished_) {
                if (result_ != CURLE_OK) return fail(error_text());
                return size_t{0};
            }
            KV_TRY(perform());
            if (pending_.empty() && !finished_) wait();
        }
        size_t n = std::min(max, pending_.size() - pos_);
        std::memcpy(out, pending_.data() + pos_, n);
        pos_ += n;
        return n;
    }

    long status() const { return status_; }
    const Headers& headers() const { return headers_; }
    const std::string& url() const { return url_; }

  private:
    // Lets libcurl move what it can without waiting.
    Status perform() {
        if (stopped()) return fail(ErrorKind::stopped, "stopped");
        int running = 0;
        CURLMcode code = curl_multi_perform(multi_, &running);
        if (code != CURLM_OK) return fail(curl_multi_strerror(code));
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                finished_ = true;
                result_ = msg->data.result;
            }
        }
        return ok();
    }

    // Waits for the socket, at most 100 ms, so that the abort flag is seen soon.
    void wait() { curl_multi_poll(multi_, nullptr, 0, 100, nullptr); }

    Error error_text() const {
        if (result_ == CURLE_ABORTED_BY_CALLBACK) return Error("stopped", ErrorKind::stopped);
        const ErrorKind kind =
            result_ == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timed_out : ErrorKind::none;
        if (errbuf_[0] != '\0') return Error(std::string(strip_crlf(errbuf_)), kind);
        return Error(curl_easy_strerror(result_), kind);
    }

    // Whether this transfer must end now: its own abort flag, or the program's stop.
    [[nodiscard]] bool stopped() const {
        return (abort_ && abort_->load()) || base::stop_requested();
    }

    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<const Transfer*>(self)->stopped() ? 1 : 0;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        t->pending_.append(data, size * count);
        return size * count;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::string_view line = strip_crlf(std::string_view(data, size * count));
        if (line.starts_with("HTTP/")) {
            t->block_.clear();
            t->block_status_ = 0;
            auto space = line.find(' ');
            if (space != std::string_view::npos) {
                auto code = line.substr(space + 1, 3);
                for (char c : code)
                    if (c >= '0' && c <= '9') t->block_status_ = t->block_status_ * 10 + (c - '0');
            }
        } else if (line.empty()) {
            long code = t->block_status_;
            bool redirect = t->follow_ && code >= 300 && code < 400 &&
                            std::ranges::any_of(t->block_, [](const auto& h) {
                                return equal_no_case(h.first, "location");
                            });
            if (code >= 200 && !redirect) {
                t->headers_ = t->block_;
                t->status_ = code;
                t->headers_done_ = true;
            }
        } else {
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.remove_prefix(1);
                t->block_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            }
        }
        return size * count;
    }

    CURL* easy_;
    CURLM* multi_;
    curl_slist* header_list_ = nullptr;
    bool added_ = false;
    bool follow_ = false;
    const std::atomic<bool>* abort_ = nullptr;
    std::string body_;
    char errbuf_[CURL_ERROR_SIZE];
    std::string url_;

    Headers block_;
    long block_status_ = 0;
    Headers headers_;
    long status_ = 0;
    bool headers_done_ = false;

    std::string pending_;
    size_t pos_ = 0;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
};

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

long Response::status() const {
    return transfer_->status();
}

std::optional<std::string> Response::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : transfer_->headers())
        if (equal_no_case(key, name)) found = value;
    return found;
}

const std::string& Response::url() const {
    return transfer_->url();
}

Result<size_t> Response::read(char* out, size_t max) {
    return transfer_->read(out, max);
}

Result<std::string> Response::read_all(size_t limit) {
    std::string all;
    char block[16384];
    for (;;) {
        size_t n = KV_TRY(read(block, sizeof block));
        if (n == 0) return all;
        if (all.size() + n > limit) return fail("the answer is too long");
        all.append(block, n);
    }
}

Result<Response> send(const Request& request) {
    global_init();
    auto transfer = std::make_unique<Transfer>();
    KV_TRY(transfer->start(request));
    return Response(std::move(transfer));
}

Result<std::optional<std::string>> LineReader::next() {
    // A line longer than this is not an event-stream line; it would only grow memory.
    constexpr size_t kMaxLine = 16u << 20;
    std::string line;
    bool got_bytes = false;
    for (;;) {
        if (start_ < end_) {
            got_bytes = true;
            auto* begin = buffer_ + start_;
            auto* feed = static_cast<char*>(std::memchr(begin, '\n', end_ - start_));
            if (feed) {
                line.append(begin, feed);
                start_ = static_cast<size_t>(feed - buffer_) + 1;
                break;
            }
            line.append(begin, buffer_ + end_);
            start_ = end_ = 0;
            if (line.size() > kMaxLine) return fail("a line of the stream is too long");
        }
        if (at_end_) {
            if (!got_bytes) return std::optional<std::string>();
            break;
        }
        size_t n = KV_TRY(response_.read(buffer_, sizeof buffer_));
        start_ = 0;
        end_ = n;
        at_end_ = n == 0;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!base::is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(line));
}

}  // namespace kv::runtime::http
