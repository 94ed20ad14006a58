#include "mcp/client.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unicode.h"
#include "platform/process.h"

namespace kv::mcp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kProtocolVersion = "2025-03-26";

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

Result<std::string> exchange(int in, LineReader& reader, const std::string& tool,
                             const json::Value& arguments, const Limits& limits) {
    json::Value initialize = {
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "initialize"},
        {"params",
         {{"protocolVersion", kProtocolVersion},
          {"capabilities", json::Value::object()},
          {"clientInfo", {{"name", "Kovalune"}, {"version", KV_VERSION}}}}},
    };
    KV_TRY(send_line(in, initialize));
    KV_TRY(read_answer(reader, 1, limits.initialize));
    KV_TRY(send_line(in, json::Value{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
    json::Value call = {
        {"jsonrpc", "2.0"},
        {"id", 2},
        {"method", "tools/call"},
        {"params",
         {{"name", tool}, {"arguments", arguments.is_null() ? json::Value::object() : arguments}}},
    };
    KV_TRY(send_line(in, call));
    json::Value answer = KV_TRY(read_answer(reader, 2, limits.call));
    if (auto error = answer.find("error"); error != answer.end()) {
        std::string message = "unknown";
        if (error->is_object())
            if (auto m = error->find("message"); m != error->end() && m->is_string())
                message = m->get<std::string>();
        return fail(fmt::format("tool error: {}", message));
    }
    json::Value result;
    if (auto r = answer.find("result"); r != answer.end()) result = *r;
    if (result.is_object())
        if (auto flag = result.find("isError");
            flag != result.end() && flag->is_boolean() && flag->get<bool>())
            return fail(fmt::format("tool reported an error: {}", content_text(result)));
    return content_text(result);
}

}  // namespace

Result<std::optional<std::string>> LineReader::next(Clock::time_point deadline) {
    std::string line;
    while (true) {
        for (size_t i = start_; i < end_; ++i) {
            if (buffer_[i] != '\n') continue;
            line.append(buffer_ + start_, i - start_);
            start_ = i + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > kMaxLine) return fail("an MCP line is longer than 16 MiB");
            return std::optional<std::string>(std::move(line));
        }
        line.append(buffer_ + start_, end_ - start_);
        start_ = end_ = 0;
        if (line.size() > kMaxLine) return fail("an MCP line is longer than 16 MiB");
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return fail(ErrorKind::timed_out, "timed out");
        pollfd ready{fd_, POLLIN, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1'000)));
        if (n < 0 && errno != EINTR) return fail(std::strerror(errno));
        if (n <= 0) continue;
        const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(std::strerror(errno));
        }
        if (got == 0) {
            if (line.empty()) return std::optional<std::string>();
            return std::optional<std::string>(std::move(line));
        }
        end_ = static_cast<size_t>(got);
    }
}

Status send_line(int fd, const json::Value& message) {
    std::string line;
    try {
        line = message.dump();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    line += '\n';
    size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        sent += static_cast<size_t>(n);
    }
    return ok();
}

Result<json::Value> read_answer(LineReader& reader, int64_t id, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (true) {
        if (Clock::now() > deadline) return fail("MCP server did not answer in time");
        auto line = reader.next(deadline);
        if (!line) {
            if (line.error().kind() == ErrorKind::timed_out)
                return fail(ErrorKind::timed_out, "MCP server did not answer in time");
            return fail(line.error());
        }
        if (!*line) return fail("MCP server closed the connection");
        const std::string_view text = base::trim(**line);
        json::Value value = json::Value::parse(text, nullptr, false);
        if (value.is_discarded() || !value.is_object()) continue;
        auto found = value.find("id");
        if (found == value.end() || !found->is_number_integer()) continue;
        const bool same = found->is_number_unsigned()
                              ? id >= 0 && found->get<uint64_t>() == static_cast<uint64_t>(id)
                              : found->get<int64_t>() == id;
        if (same) return value;
    }
}

std::string content_text(const json::Value& result) {
    if (!result.is_object()) return {};
    auto content = result.find("content");
    if (content == result.end() || !content->is_array()) return {};
    std::string out;
    bool first = true;
    for (const json::Value& item : *content) {
        if (!item.is_object()) continue;
        auto type = item.find("type");
        auto text = item.find("text");
        if (type == item.end() || !type->is_string() ||
            type->get_ref<const std::string&>() != "text")
            continue;
        if (text == item.end() || !text->is_string()) continue;
        if (!first) out += '\n';
        first = false;
        out += text->get_ref<const std::string&>();
    }
    return out;
}

std::string config_entry(std::string_view server_path) {
    json::Value entry = {
        {"mcpServers",
         {{"kovalune", {{"args", json::Value::array()}, {"command", std::string(server_path)}}}}}};
    try {
        return entry.dump(2);
    } catch (const std::exception&) {
        return {};
    }
}

Result<std::string> call_tool(const std::string& command, const std::vector<std::string>& args,
                              const std::string& tool, const json::Value& arguments,
                              const Limits& limits) {
    int in_pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return fail("no stdin");
    Fd in_ours(in_pair[0]);
    Fd in_theirs(in_pair[1]);
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail("no stdout");
    Fd out_ours(out_pipe[0]);
    Fd out_theirs(out_pipe[1]);

    platform::SpawnOptions options;
    options.argv.push_back(command);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.search_path = true;
    options.stdin_fd = in_theirs.fd;
    options.stdout_fd = out_theirs.fd;
    options.stderr_fd = -1;
    options.own_process_group = true;
    auto child = platform::spawn(options);
    in_theirs.reset();
    out_theirs.reset();
    if (!child) return fail(fmt::format("could not start {}: {}", command, child.error()));

    LineReader reader(out_ours.fd);
    Result<std::string> text = exchange(in_ours.fd, reader, tool, arguments, limits);
    ::kill(-child->pid(), SIGKILL);
    child->kill();
    return text;
}

}  // namespace kv::mcp
