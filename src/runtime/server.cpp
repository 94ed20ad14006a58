#include "runtime/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/ranges.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "json/lookup.h"
#include "runtime/companions.h"
#include "runtime/log_target.h"

namespace kv::runtime {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSlotStopGrace{3'000};

base::Guarded<std::optional<std::string>>& key_slot() {
    static base::Guarded<std::optional<std::string>> key;
    return key;
}

base::Guarded<std::optional<Clock::time_point>>& last_restart() {
    static base::Guarded<std::optional<Clock::time_point>> at;
    return at;
}

// A port that was free a moment ago: the system's choice for 127.0.0.1:0.
uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kFallbackPort;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    uint16_t port = kFallbackPort;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::string make_key() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    unsigned char bytes[24];
    randombytes_buf(bytes, sizeof bytes);
    std::string key;
    base::push_hex(std::span<const uint8_t>(bytes, sizeof bytes), key);
    sodium_memzero(bytes, sizeof bytes);
    return key;
}

// The key for a server whose program takes one; made once per process, under its lock, so a
// chat start and an embedding start at the same moment get the same key.
std::string obtain_key() {
    auto key = base::lock(key_slot());
    if (!*key) *key = make_key();
    return **key;
}

struct Probe {
    bool accepts_key = true;
    std::optional<std::string_view> key_variable = kServerKeyVariable;
};

Probe probe_program(const fs::path& program, std::chrono::milliseconds limit) {
    Probe probe;
    auto captured = platform::run_captured({program.string(), "--help"}, limit);
    if (!captured) return probe;  // could not run it: taken to accept a key
    if (captured->stopped) {
        KV_INFO(kLog, "runtime: llama-server --help was stopped with the program");
        return probe;
    }
    if (captured->timed_out) {
        KV_WARN(kLog, "runtime: llama-server --help did not finish in {} s; stopped it",
                limit.count() / 1000);
        return probe;
    }
    std::string help = base::utf8_lossy(captured->out) + base::utf8_lossy(captured->err);
    probe.accepts_key = help.find("--api-key") != std::string::npos;
    probe.key_variable = key_variable(help);
    return probe;
}

bool has_server_signature(const std::vector<std::string>& argv) {
    bool loopback = false, no_webui = false, timestamps = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        loopback =
            loopback || (argv[i] == "--host" && i + 1 < argv.size() && argv[i + 1] == "127.0.0.1");
        no_webui = no_webui || argv[i] == "--no-webui";
        timestamps = timestamps || argv[i] == "--log-timestamps";
    }
    return loopback && no_webui && timestamps;
}

void stop_slot(ServerSlot& slot) {
    auto held = base::lock(slot);
    held->reset();
}

std::atomic<int64_t> battery_checked_at{0};
std::atomic<bool> battery_answer{false};

}  // namespace

Server& Server::operator=(Server&& other) noexcept {
    if (this != &other) {
        process.stop(kSlotStopGrace);
        process = std::move(other.process);
        model = std::move(other.model);
        port = other.port;
    }
    return *this;
}

Server::~Server() {
    process.stop(kSlotStopGrace);
}

ServerSlot& chat_slot() {
    static ServerSlot slot;
    return slot;
}

ServerSlot& embed_slot() {
    static ServerSlot slot;
    return slot;
}

std::vector<std::string> server_args(std::string_view model, uint16_t port,
                                     const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-m",         std::string(model), "--host",
                                     "127.0.0.1",  "--port",           std::to_string(port),
                                     "--no-webui", "--log-timestamps"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

Result<Server> start_server(const fs::path& server_dir, const fs::path& model,
                            const fs::path& log_file, const std::vector<std::string>& extra,
                            const StartLimits& limits) {
    const fs::path program = server_dir / kServerProgram;
    uint16_t port = free_port();

    int log_fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log_fd < 0) return fail(std::strerror(errno));

    Probe probe = probe_program(program, limits.help_probe);
    std::optional<std::string> key;
    if (probe.accepts_key) {
        key = obtain_key();
        if (!probe.key_variable)
            KV_WARN(kLog, "runtime: this llama-server does not name {}; it may run without its key",
                    fmt::join(kServerKeyVariables, " or "));
    } else {
        KV_WARN(kLog,
                "runtime: this llama-server has no --api-key; it still binds to 127.0.0.1 only");
    }

    platform::SpawnOptions options;
    options.argv = {program.string()};
    for (auto& a : server_args(base::utf8_lossy(model.string()), port, extra))
        options.argv.push_back(std::move(a));
    if (key) options.env.emplace_back(probe.key_variable.value_or(kServerKeyVariable), *key);
    int out_fd = ::fcntl(log_fd, F_DUPFD_CLOEXEC, 0);
    if (out_fd < 0) {
        int error = errno;
        ::close(log_fd);
        return fail(std::strerror(error));
    }
    options.stdout_fd = out_fd;
    options.stderr_fd = log_fd;
    auto child = platform::spawn(options);
    ::close(out_fd);
    ::close(log_fd);
    if (!child) return fail("could not start model runtime: " + child.error());

    Server server(std::move(*child), base::utf8_lossy(model.filename().string()), port);
    KV_INFO(kLog, "runtime: started llama-server for {} on port {}", server.model, port);
    auto deadline = Clock::now() + limits.ready;
    for (;;) {
        if (Clock::now() >= deadline) {
            server.process.stop(limits.stop_grace);
            return fail("model runtime did not become ready in time");
        }
        if (auto ended = server.process.try_wait(); ended && *ended)
            return fail(
                fmt::format("the model stopped while starting ({}); Report a problem "
                            "saves the details",
                            (*ended)->describe()));
        if (health_ok(port)) return server;
        std::this_thread::sleep_for(limits.poll);
    }
}

std::optional<std::string_view> key_variable(std::string_view help) {
    for (std::string_view name : kServerKeyVariables)
        if (help.find(fmt::format("(env: {})", name)) != std::string_view::npos) return name;
    return std::nullopt;
}

std::optional<std::string> run_key() {
    return *base::lock(key_slot());
}

void local_auth(http::Request& request) {
    std::optional<std::string> key = run_key();
    if (key && !key->empty()) request.header("Authorization", "Bearer " + *key);
}

bool health_ok(uint16_t port) {
    http::Request request;
    request.url = fmt::format("http://127.0.0.1:{}/health", port);
    request.timeout = std::chrono::seconds(2);
    local_auth(request);
    auto response = http::send(request);
    if (!response || !response->success()) return false;
    auto body = response->read_all(1u << 20);
    if (!body) return false;
    auto parsed = json::parse_json(*body);
    if (!parsed) return false;
    const json::Value* status = json::member(*parsed, "status");
    return status && status->is_string() && *status == "ok";
}

std::vector<fs::path> sidecar_candidates(const std::optional<fs::path>& resource_dir,
                                         const std::optional<fs::path>& executable,
                                         const std::optional<fs::path>& data_dir,
                                         std::string_view path_env) {
    return companion_candidates("llama", KV_LLAMA_BUILD_DIR, resource_dir, executable, data_dir,
                                path_env);
}

std::optional<fs::path> find_llama_server(const std::vector<fs::path>& candidates) {
    return find_companion(candidates, kServerProgram);
}

std::optional<fs::path> sidecar_dir(const std::optional<fs::path>& resource_dir) {
    return find_llama_server(companion_candidates("llama", KV_LLAMA_BUILD_DIR, resource_dir));
}

void kill_stray_servers(const fs::path& server_dir) {
    for (const auto& process : platform::processes_with_exe(server_dir / kServerProgram)) {
        if (!has_server_signature(process.argv)) continue;
        if (platform::kill_process(process.pid))
            KV_INFO(kLog, "runtime: ended a model server left from an earlier run (pid {})",
                    process.pid);
    }
}

void stop_servers() {
    stop_slot(chat_slot());
    stop_slot(embed_slot());
}

bool on_battery(int64_t now_seconds, const std::function<platform::AcLine()>& query) {
    int64_t checked = battery_checked_at.load();
    if (checked != 0 && std::max<int64_t>(now_seconds - checked, 0) < 30)
        return battery_answer.load();
    bool answer = query() == platform::AcLine::Offline;
    battery_answer.store(answer);
    battery_checked_at.store(now_seconds);
    return answer;
}

bool on_battery() {
    return on_battery(base::now_ms() / 1000, [] { return platform::ac_line_status(); });
}

bool is_backend_failure(const Error& error) {
    return error.kind() == ErrorKind::backend;
}

Error backend_failure_message(const Error& error, const ModelTarget& target) {
    // Only the local server runs in this computer's memory; a cloud service's status 500 is
    // the service's own trouble.
    if (target.is_bundled() && is_backend_failure(error))
        return Error(
            "This computer ran out of memory for the model. Close a few apps and ask again.",
            ErrorKind::backend);
    return error;
}

bool note_backend_failure(const Error& error, Clock::time_point now) {
    if (!is_backend_failure(error)) return false;
    {
        auto last = base::lock(last_restart());
        if (*last && now - **last < std::chrono::seconds(90)) {
            last.release();
            KV_WARN(kLog,
                    "runtime: the backend is still refusing to compute, and it was already "
                    "restarted moments ago; leaving it be");
            return false;
        }
        *last = now;
    }
    KV_WARN(kLog,
            "runtime: the model's backend will not compute any more ({}); stopping it so the "
            "next call gets a fresh one",
            base::first_chars(error, 120));
    stop_slot(chat_slot());
    return true;
}

bool note_backend_failure(const Error& error) {
    return note_backend_failure(error, Clock::now());
}

}  // namespace kv::runtime
