// The local model servers: two copies of llama.cpp's `llama-server`, one for the chat model
// and one for the embedding model, each on a free port of 127.0.0.1.
//
// This file owns the processes: finding the server program, starting a server and waiting
// until it answers, the per-run access key and the header that carries it, the health check,
// stopping the servers, ending servers that an earlier run left behind, the battery question
// that idle unloading asks, and the rule that restarts a chat server whose backend no longer
// computes.
//
// Process-wide values, each behind its own lock (base::lock): the chat slot, the embedding
// slot, the per-run key and the time of the last backend restart. No function here holds two
// of them at once. A slot's lock is held while its server is being stopped (bounded: SIGTERM,
// then SIGKILL after a few seconds), so a caller that wants the slot waits until the process
// has ended. `start_server` takes no slot lock; the engine holds its own start lock around it
// and puts the result in the slot. Any thread may call these.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "base/result.h"
#include "platform/power.h"
#include "platform/process.h"
#include "runtime/http.h"
#include "runtime/target.h"

namespace kv::runtime {

// The server program's file name in its folder.
inline constexpr const char* kServerProgram = "llama-server";
// The environment variables through which llama-server takes its API key: older builds read
// LLAMA_ARG_API_KEY, newer ones LLAMA_API_KEY (their LLAMA_ARG_API_KEY_FILE names a key file).
// The key never goes on the command line, which every local user can read in /proc.
inline constexpr const char* kServerKeyVariable = "LLAMA_ARG_API_KEY";
inline constexpr const char* kServerKeyVariables[] = {kServerKeyVariable, "LLAMA_API_KEY"};
// Used when no free port can be found.
inline constexpr uint16_t kFallbackPort = 18434;

// Extra arguments of the two servers.
inline const std::vector<std::string> kChatServerArgs = {
    "-c", "4096",    "--parallel",         "1", "-ctk", "q8_0", "-ctv",          "q8_0", "-ngl",
    "99", "--jinja", "--reasoning-budget", "0", "-fa",  "on",   "--cache-reuse", "256"};
inline const std::vector<std::string> kEmbedServerArgs = {
    "--embedding", "--pooling", "mean",       "-c", "2048", "-b", "2048",
    "-ub",         "2048",      "--parallel", "1",  "-ngl", "0"};

// One running server, owned by the slot that holds it. Dropping it stops the process.
struct Server {
    platform::Child process;
    std::string model;  // the model file's name, as the engine compares it
    uint16_t port = 0;

    Server() = default;
    Server(platform::Child child, std::string model_name, uint16_t server_port)
        : process(std::move(child)), model(std::move(model_name)), port(server_port) {}
    Server(Server&&) noexcept = default;
    Server& operator=(Server&& other) noexcept;
    ~Server();
};

using ServerSlot = base::Guarded<std::optional<Server>>;
[[nodiscard]] ServerSlot& chat_slot();
[[nodiscard]] ServerSlot& embed_slot();

// Limits of one start; the defaults are the program's.
struct StartLimits {
    std::chrono::milliseconds ready{300'000};      // until "/health" answers "ok"
    std::chrono::milliseconds help_probe{10'000};  // the "--help" probe, killed when it overruns
    std::chrono::milliseconds poll{500};
    std::chrono::milliseconds stop_grace{3'000};  // SIGTERM to SIGKILL when a start is given up
};

// Starts `server_dir`/llama-server for `model` with its output appended to `log_file`, and
// waits until it reports itself ready. Called by the engine under its start lock.
[[nodiscard]] Result<Server> start_server(const std::filesystem::path& server_dir,
                                          const std::filesystem::path& model,
                                          const std::filesystem::path& log_file,
                                          const std::vector<std::string>& extra,
                                          const StartLimits& limits = {});

// "-m", model, "--host", "127.0.0.1", "--port", port, "--no-webui", "--log-timestamps", then
// the extra arguments.
[[nodiscard]] std::vector<std::string> server_args(std::string_view model, uint16_t port,
                                                   const std::vector<std::string>& extra);

// The variable of kServerKeyVariables that a "--help" text names as "(env: NAME)", none when
// it names neither.
[[nodiscard]] std::optional<std::string_view> key_variable(std::string_view help);

// The per-run key, when one has been made. 48 lower-case hex digits.
[[nodiscard]] std::optional<std::string> run_key();

// Adds "Authorization: Bearer <key>" when the per-run key exists.
void local_auth(http::Request& request);

// True when GET "/health" on the port answers a success status with {"status": "ok"}.
[[nodiscard]] bool health_ok(uint16_t port);

// The folders in which the server program is looked for, in order: the resource folder's
// "llama", the data folder's "llama", the executable's folder three and four levels up joined
// with "llama", the source tree's "llama", then every folder of PATH.
[[nodiscard]] std::vector<std::filesystem::path> sidecar_candidates(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& executable,
    const std::optional<std::filesystem::path>& data_dir, std::string_view path_env);
// The first candidate of this machine that holds the program.
[[nodiscard]] std::optional<std::filesystem::path> sidecar_dir(
    const std::optional<std::filesystem::path>& resource_dir);
[[nodiscard]] std::optional<std::filesystem::path> find_llama_server(
    const std::vector<std::filesystem::path>& candidates);

// Ends (SIGKILL) the servers of this installation that an earlier run left behind: processes
// of this user whose executable is `server_dir`/llama-server and whose command line is the
// one this program gives its servers. Other copies of llama-server keep running.
void kill_stray_servers(const std::filesystem::path& server_dir);

// Stops the chat server, then the embedding server, emptying both slots.
void stop_servers();

// True when the computer runs on battery; the answer is kept for 30 seconds.
[[nodiscard]] bool on_battery();
// The same over a given clock and power query (the cache is the process-wide one).
[[nodiscard]] bool on_battery(int64_t now_seconds, const std::function<platform::AcLine()>& query);

// True for an error of a backend that stopped computing (the kind `backend`).
[[nodiscard]] bool is_backend_failure(const Error& error);

// The sentence for the user about a failed answer: the out-of-memory sentence for a backend
// failure of the local server, the error unchanged otherwise.
[[nodiscard]] Error backend_failure_message(const Error& error, const ModelTarget& target);

// After a failed request to the local chat server: stops the chat server when the error is a
// backend failure, unless that happened less than 90 seconds ago. True when it stopped the
// server.
bool note_backend_failure(const Error& error);
bool note_backend_failure(const Error& error, std::chrono::steady_clock::time_point now);

}  // namespace kv::runtime
