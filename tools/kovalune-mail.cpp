// kovalune-mail SINCE: prints the messages of one IMAP mailbox as JSON lines for the mail
// connector, each {"body", "id", "time", "title", "url"}, and exits with 0; on a failure it
// writes one line to standard error and exits with 1.
//
// The account is the connector's secret, read from KOVALUNE_SECRET only: an address
// "imaps://user:app-password@host[:port][/mailbox]" (the mailbox INBOX when none is given;
// "imap://" only to this computer). The mailbox is opened read-only (EXAMINE) and bodies are
// read with BODY.PEEK, so no message is marked as read. SINCE (Unix milliseconds, 0 for
// everything) limits the search to the messages that arrived on or after its day; at most the
// newest 200 are printed. libcurl makes the connection, the TLS and the login; the commands
// after it are sent over that connection.
#include <curl/curl.h>
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/utf8_lossy.h"

namespace {

constexpr size_t kMaxMessages = 200;
constexpr size_t kMaxBodyBytes = 20'000;
constexpr size_t kMaxLiteral = 32u << 20;
constexpr auto kTimeout = std::chrono::seconds(60);

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

struct Account {
    std::string url;  // scheme://host:port/
    std::string user;
    std::string password;
    std::string mailbox = "INBOX";
};

Account read_account() {
    const char* secret = std::getenv("KOVALUNE_SECRET");
    if (!secret || !*secret)
        die("no mail account is set: set this connector's secret to "
            "imaps://user:app-password@host");
    CURLU* url = curl_url();
    if (curl_url_set(url, CURLUPART_URL, secret, 0) != CURLUE_OK) {
        curl_url_cleanup(url);
        die("the mail account is not an imaps:// address");
    }
    const auto part = [&](CURLUPart which, unsigned flags = 0) {
        char* value = nullptr;
        std::string out;
        if (curl_url_get(url, which, &value, flags) == CURLUE_OK && value) out = value;
        curl_free(value);
        return out;
    };
    Account account;
    const std::string scheme = part(CURLUPART_SCHEME);
    const std::string host = part(CURLUPART_HOST);
    const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
    if (scheme != "imaps" && !(scheme == "imap" && loopback)) {
        curl_url_cleanup(url);
        die("the mail account must be an imaps:// address");
    }
    account.user = part(CURLUPART_USER, CURLU_URLDECODE);
    account.password = part(CURLUPART_PASSWORD, CURLU_URLDECODE);
    const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::string path = part(CURLUPART_PATH, CURLU_URLDECODE);
    curl_url_cleanup(url);
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (!path.empty()) account.mailbox = path;
    if (account.user.empty()) die("the mail account names no user");
    account.url = fmt::format("{}://{}:{}/", scheme, host, port);
    return account;
}

// One IMAP session over a connection that libcurl opened and logged in.
class Session {
  public:
    explicit Session(const Account& account) : curl_(curl_easy_init()) {
        if (!curl_) die("could not set up the mail client");
        curl_easy_setopt(curl_, CURLOPT_URL, account.url.c_str());
        curl_easy_setopt(curl_, CURLOPT_USERNAME, account.user.c_str());
        curl_easy_setopt(curl_, CURLOPT_PASSWORD, account.password.c_str());
        curl_easy_setopt(curl_, CURLOPT_CONNECT_ONLY, 1L);
        curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        const CURLcode done = curl_easy_perform(curl_);
        if (done != CURLE_OK)
            die(fmt::format("could not sign in to the mail server: {}", curl_easy_strerror(done)));
        curl_socket_t socket = CURL_SOCKET_BAD;
        curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &socket);
        socket_ = socket;
        deadline_ = std::chrono::steady_clock::now() + kTimeout;
    }
    ~Session() { curl_easy_cleanup(curl_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    struct Reply {
        std::vector<std::string> lines;     // untagged lines, literals replaced by their size marks
        std::vector<std::string> literals;  // in order
    };

    // Sends one command and reads until its tagged answer, which must be OK.
    Reply command(const std::string& text) {
        const std::string tag = fmt::format("K{}", ++count_);
        send(tag + " " + text + "\r\n");
        Reply reply;
        while (true) {
            std::string line = read_line();
            // A literal: "{N}" at the end of the line, then N bytes, then the line goes on.
            while (line.ends_with('}')) {
                const size_t open = line.rfind('{');
                if (open == std::string::npos) break;
                size_t size = 0;
                auto [end, error] =
                    std::from_chars(line.data() + open + 1, line.data() + line.size() - 1, size);
                if (error != std::errc() || end != line.data() + line.size() - 1) break;
                if (size > kMaxLiteral) die("a message is too large");
                reply.literals.push_back(read_bytes(size));
                line += read_line();
            }
            if (line.starts_with(tag + " ")) {
                const std::string_view status = std::string_view(line).substr(tag.size() + 1);
                if (!status.starts_with("OK"))
                    die(fmt::format("the mail server refused: {}", status));
                return reply;
            }
            reply.lines.push_back(std::move(line));
        }
    }

  private:
    void wait(short events) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) die("the mail server did not answer in time");
        pollfd fd{static_cast<int>(socket_), events, 0};
        (void)::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1'000)));
    }
    void send(const std::string& text) {
        size_t sent = 0;
        while (sent < text.size()) {
            size_t n = 0;
            const CURLcode code = curl_easy_send(curl_, text.data() + sent, text.size() - sent, &n);
            if (code == CURLE_AGAIN) {
                wait(POLLOUT);
                continue;
            }
            if (code != CURLE_OK)
                die(fmt::format("the mail connection failed: {}", curl_easy_strerror(code)));
            sent += n;
        }
    }
    void fill() {
        char chunk[16'384];
        while (true) {
            size_t n = 0;
            const CURLcode code = curl_easy_recv(curl_, chunk, sizeof chunk, &n);
            if (code == CURLE_AGAIN) {
                wait(POLLIN);
                continue;
            }
            if (code != CURLE_OK)
                die(fmt::format("the mail connection failed: {}", curl_easy_strerror(code)));
            if (n == 0) die("the mail server closed the connection");
            buffer_.append(chunk, n);
            return;
        }
    }
    std::string read_line() {
        while (true) {
            const size_t end = buffer_.find("\r\n", start_);
            if (end != std::string::npos) {
                std::string line = buffer_.substr(start_, end - start_);
                start_ = end + 2;
                compact();
                return line;
            }
            if (buffer_.size() - start_ > kMaxLiteral)
                die("a line from the mail server is too long");
            fill();
        }
    }
    std::string read_bytes(size_t size) {
        while (buffer_.size() - start_ < size) fill();
        std::string out = buffer_.substr(start_, size);
        start_ += size;
        compact();
        return out;
    }
    void compact() {
        if (start_ > 65'536) {
            buffer_.erase(0, start_);
            start_ = 0;
        }
    }

    CURL* curl_;
    curl_socket_t socket_ = CURL_SOCKET_BAD;
    std::chrono::steady_clock::time_point deadline_;
    std::string buffer_;
    size_t start_ = 0;
    int count_ = 0;
};

std::string imap_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// --- The message ---------------------------------------------------------------------------

struct Part {
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, unfolded
    std::string body;
    std::string header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (key == name) return value;
        return {};
    }
};

Part split_part(std::string_view raw) {
    Part part;
    size_t at = 0;
    std::string current;
    const auto flush = [&] {
        const size_t colon = current.find(':');
        if (colon != std::string::npos) {
            std::string value = current.substr(colon + 1);
            const size_t first = value.find_first_not_of(" \t");
            value = first == std::string::npos ? std::string() : value.substr(first);
            part.headers.emplace_back(lower(current.substr(0, colon)), value);
        }
        current.clear();
    };
    while (at < raw.size()) {
        size_t end = raw.find('\n', at);
        if (end == std::string_view::npos) end = raw.size();
        std::string_view line = raw.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        at = end + 1;
        if (line.empty()) {
            flush();
            part.body = std::string(raw.substr(std::min(at, raw.size())));
            return part;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !current.empty()) {
            current += ' ';
            current += std::string(line.substr(line.find_first_not_of(" \t")));
        } else {
            flush();
            current = std::string(line);
        }
    }
    flush();
    return part;
}

// The parameter of a header value ("boundary", "charset"), unquoted.
std::string parameter(std::string_view value, std::string_view name) {
    const std::string low = lower(value);
    size_t at = 0;
    while ((at = low.find(std::string(name) + "=", at)) != std::string::npos) {
        if (at == 0 || low[at - 1] == ';' || low[at - 1] == ' ' || low[at - 1] == '\t') {
            std::string_view rest = value.substr(at + name.size() + 1);
            if (!rest.empty() && rest.front() == '"') {
                rest.remove_prefix(1);
                return std::string(rest.substr(0, rest.find('"')));
            }
            return std::string(rest.substr(0, rest.find_first_of("; \t")));
        }
        at += name.size();
    }
    return {};
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string quoted_printable(std::string_view text, bool header) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (header && c == '_') {
            out += ' ';
        } else if (c == '=' && i + 1 < text.size() &&
                   (text[i + 1] == '\n' || text[i + 1] == '\r')) {
            i += text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n' ? 2 : 1;
        } else if (c == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string base64_text(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') clean += c;
    auto bytes = kv::base::base64_decode(clean);
    return bytes ? *bytes : std::string();
}

// ISO-8859-1 to UTF-8; other texts are taken as UTF-8 (ill-formed bytes replaced).
std::string to_utf8(const std::string& bytes, const std::string& charset) {
    const std::string set = lower(charset);
    if (set == "iso-8859-1" || set == "latin1" || set == "windows-1252") {
        std::string out;
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    }
    return kv::base::utf8_lossy(bytes);
}

// Encoded words of a header ("=?UTF-8?B?...?=", "=?iso-8859-1?Q?...?=").
std::string header_text(std::string_view value) {
    std::string out;
    size_t at = 0;
    bool after_word = false;
    while (at < value.size()) {
        const size_t open = value.find("=?", at);
        if (open == std::string_view::npos) {
            out += value.substr(at);
            break;
        }
        const size_t q1 = value.find('?', open + 2);
        const size_t q2 = q1 == std::string_view::npos ? q1 : value.find('?', q1 + 1);
        const size_t close = q2 == std::string_view::npos ? q2 : value.find("?=", q2 + 1);
        if (close == std::string_view::npos) {
            out += value.substr(at);
            break;
        }
        const std::string_view between = value.substr(at, open - at);
        // White space between two encoded words is dropped.
        if (!(after_word && between.find_first_not_of(" \t") == std::string_view::npos))
            out += between;
        const std::string charset(value.substr(open + 2, q1 - open - 2));
        const char encoding = static_cast<char>(value[q1 + 1] | 0x20);
        const std::string_view data = value.substr(q2 + 1, close - q2 - 1);
        out += to_utf8(encoding == 'b' ? base64_text(data) : quoted_printable(data, true), charset);
        at = close + 2;
        after_word = true;
    }
    return kv::base::utf8_lossy(out);
}

std::string decoded_body(const Part& part) {
    const std::string encoding = lower(part.header("content-transfer-encoding"));
    std::string bytes = part.body;
    if (encoding == "quoted-printable")
        bytes = quoted_printable(bytes, false);
    else if (encoding == "base64")
        bytes = base64_text(bytes);
    return to_utf8(bytes, parameter(part.header("content-type"), "charset"));
}

// The first text/plain part (depth first), else the first text/html part with its tags
// dropped; empty when the message has no text.
std::string message_text(const Part& part, int depth = 0) {
    const std::string type = lower(part.header("content-type"));
    if (type.starts_with("multipart/") && depth < 8) {
        const std::string boundary = "--" + parameter(part.header("content-type"), "boundary");
        if (boundary.size() <= 2) return {};
        std::string html;
        size_t at = part.body.find(boundary);
        while (at != std::string::npos) {
            at += boundary.size();
            if (part.body.compare(at, 2, "--") == 0) break;
            // The rest of the boundary's line (its line break) belongs to no part.
            const size_t line_end = part.body.find('\n', at);
            if (line_end == std::string::npos) break;
            at = line_end + 1;
            const size_t next = part.body.find(boundary, at);
            const Part inner = split_part(std::string_view(part.body).substr(
                at, next == std::string::npos ? std::string::npos : next - at));
            const std::string inner_type = lower(inner.header("content-type"));
            if (inner_type.starts_with("text/html")) {
                if (html.empty()) html = message_text(inner, depth + 1);
            } else if (std::string text = message_text(inner, depth + 1); !text.empty()) {
                return text;
            }
            at = next;
        }
        return html;
    }
    if (type.empty() || type.starts_with("text/plain")) return decoded_body(part);
    if (type.starts_with("text/html")) {
        std::string out;
        bool tag = false;
        for (char c : decoded_body(part)) {
            if (c == '<')
                tag = true;
            else if (c == '>')
                tag = false;
            else if (!tag)
                out += c;
        }
        return out;
    }
    return {};
}

// "Tue, 30 Apr 2024 12:00:00 +0200" as Unix milliseconds; 0 when unreadable.
int64_t date_ms(std::string_view value) {
    static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    if (const size_t comma = value.find(','); comma != std::string_view::npos)
        value.remove_prefix(comma + 1);
    std::tm tm{};
    char month[4] = {};
    char zone[8] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    const std::string text(value);
    const int got = std::sscanf(text.c_str(), " %d %3s %d %d:%d:%d %7s", &day, month, &year, &hour,
                                &minute, &second, zone);
    if (got < 5) return 0;
    int month_index = -1;
    for (int i = 0; i < 12; ++i)
        if (lower(month) == kMonths[i]) month_index = i;
    if (month_index < 0) return 0;
    tm.tm_year = year - 1900;
    tm.tm_mon = month_index;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = got >= 6 ? second : 0;
    int64_t seconds = ::timegm(&tm);
    if ((zone[0] == '+' || zone[0] == '-') && std::string_view(zone).size() == 5) {
        const int hh = (zone[1] - '0') * 10 + (zone[2] - '0');
        const int mm = (zone[3] - '0') * 10 + (zone[4] - '0');
        seconds -= (zone[0] == '-' ? -1 : 1) * (hh * 3'600 + mm * 60);
    }
    return seconds * 1'000;
}

std::string imap_date(int64_t since_ms) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto seconds = static_cast<std::time_t>(since_ms / 1'000);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    return fmt::format("{}-{}-{}", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900);
}

}  // namespace

int main(int argc, char** argv) {
    int64_t since = 0;
    if (argc > 1) {
        const std::string_view arg = argv[1];
        auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), since);
        if (error != std::errc() || end != arg.data() + arg.size())
            die("usage: kovalune-mail SINCE_MS");
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const Account account = read_account();
    Session session(account);
    session.command("EXAMINE " + imap_quoted(account.mailbox));
    const Session::Reply found = session.command(since > 0 ? "UID SEARCH SINCE " + imap_date(since)
                                                           : std::string("UID SEARCH ALL"));
    std::vector<uint64_t> uids;
    for (const std::string& line : found.lines) {
        if (!line.starts_with("* SEARCH")) continue;
        std::string_view rest = std::string_view(line).substr(8);
        while (!rest.empty()) {
            const size_t start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            uint64_t uid = 0;
            auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
            if (error != std::errc()) break;
            uids.push_back(uid);
            rest.remove_prefix(static_cast<size_t>(end - rest.data()));
        }
    }
    std::sort(uids.begin(), uids.end());
    if (uids.size() > kMaxMessages) uids.erase(uids.begin(), uids.end() - kMaxMessages);

    for (uint64_t uid : uids) {
        const Session::Reply fetched =
            session.command(fmt::format("UID FETCH {} (BODY.PEEK[])", uid));
        if (fetched.literals.empty()) continue;
        const Part message = split_part(fetched.literals.front());
        std::string subject = header_text(message.header("subject"));
        if (subject.empty()) subject = "(no subject)";
        std::string text;
        for (char c : message_text(message))
            if (c != '\r') text += c;
        if (text.size() > kMaxBodyBytes) text = kv::base::utf8_lossy(text.substr(0, kMaxBodyBytes));
        std::string id = message.header("message-id");
        id.erase(std::remove_if(id.begin(), id.end(), [](char c) { return c == '<' || c == '>'; }),
                 id.end());
        if (id.empty()) id = fmt::format("uid-{}", uid);
        const std::string from = header_text(message.header("from"));
        nlohmann::json item = {
            {"id", id},
            {"title", subject},
            {"body", fmt::format("From: {}\nSubject: {}\n\n{}", from, subject, text)},
            {"time", date_ms(message.header("date"))},
            {"url", ""},
        };
        std::printf("%s\n",
                    item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    session.command("LOGOUT");
    return 0;
}
