#include "runtime/server.h"

#include <gtest/gtest.h>

#include "runtime/companions.h"
#include "runtime/send.h"
#include "stand_ins.h"
#include "support/log_capture.h"

namespace kv::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Json;
using testing::LlamaFolder;

StartLimits quick() {
    StartLimits limits;
    limits.poll = 50ms;
    limits.ready = 20s;
    return limits;
}

bool is_hex_key(const std::string& key) {
    return key.size() == 48 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ServerArgs, TheArgumentListNeverHoldsTheKey) {
    EXPECT_EQ(
        server_args("/m/model.gguf", 4242, {"--embedding", "-ngl", "0"}),
        (std::vector<std::string>{"-m", "/m/model.gguf", "--host", "127.0.0.1", "--port", "4242",
                                  "--no-webui", "--log-timestamps", "--embedding", "-ngl", "0"}));
}

TEST(ServerArgs, TheKeyGoesInTheVariableThatTheHelpNames) {
    struct Case {
        const char* help;
        std::optional<std::string_view> variable;
    };
    const Case cases[] = {
        {"--api-key KEY   API key (default: none)\n                 (env: LLAMA_ARG_API_KEY)\n",
         "LLAMA_ARG_API_KEY"},
        // Newer builds: the key's own variable, and a longer name for a key file.
        {"--api-key KEY   API key (default: none)\n                 (env: LLAMA_API_KEY)\n"
         "--api-key-file FNAME   file of keys\n                 (env: LLAMA_ARG_API_KEY_FILE)\n",
         "LLAMA_API_KEY"},
        {"--api-key-file FNAME   file of keys\n   (env: LLAMA_ARG_API_KEY_FILE)\n", std::nullopt},
        {"--api-key KEY   API key (default: none)\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(key_variable(c.help), c.variable) << c.help;
}

TEST(LocalServer, StartsWithItsKeyInTheEnvironmentAndReusesIt) {
    LlamaFolder folder;
    auto chat = start_server(folder.dir(), folder.model(), folder.log(), kChatServerArgs, quick());
    ASSERT_TRUE(chat) << chat.error();
    EXPECT_EQ(chat->model, "model-q4.gguf");
    auto key = run_key();
    ASSERT_TRUE(key);
    EXPECT_TRUE(is_hex_key(*key));

    // Not on the command line, which every local user can read.
    auto found = platform::processes_with_exe(folder.program());
    ASSERT_EQ(found.size(), 1u);
    for (const auto& arg : found[0].argv) EXPECT_EQ(arg.find(*key), std::string::npos);
    std::string environ = testing::read_text_file(fmt::format("/proc/{}/environ", found[0].pid));
    EXPECT_NE(environ.find(std::string(kServerKeyVariable) + "=" + *key), std::string::npos);

    // The stand-in refuses requests without the key, so a healthy answer proves the header.
    EXPECT_TRUE(health_ok(chat->port));
    for (const auto& request : folder.requests_to("/health"))
        EXPECT_EQ(request["authorization"], "Bearer " + *key);
    EXPECT_NE(testing::read_text_file(folder.log()).find("model-q4.gguf on 127.0.0.1:"),
              std::string::npos);

    // The embedding server gets the same key.
    auto embed =
        start_server(folder.dir(), folder.model(), folder.log(), kEmbedServerArgs, quick());
    ASSERT_TRUE(embed) << embed.error();
    EXPECT_EQ(run_key(), key);
    EXPECT_NE(embed->port, chat->port);

    // In its slot the server is found healthy and serving its model, as the engine checks
    // before it reuses one; emptying the slots stops it.
    pid_t pid = chat->process.pid();
    *base::lock(chat_slot()) = std::move(*chat);
    uint16_t port = 0;
    {
        auto slot = base::lock(chat_slot());
        EXPECT_EQ((*slot)->model, "model-q4.gguf");
        port = (*slot)->port;
    }
    EXPECT_TRUE(health_ok(port));
    stop_servers();
    stop_servers();  // with both slots empty: nothing to do
    EXPECT_FALSE(base::lock(chat_slot())->has_value());
    EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
}

TEST(LocalServer, AProgramWithoutAKeyOptionRunsWithoutOne) {
    LlamaFolder folder;
    folder.configure({{"help", "no-api-key"}});
    bool key_before = run_key().has_value();
    testing::LogCapture log;
    auto server = start_server(folder.dir(), folder.model(), folder.log(), {"-c", "64"}, quick());
    ASSERT_TRUE(server) << server.error();
    EXPECT_EQ(
        log.matching(
               "runtime: this llama-server has no --api-key; it still binds to 127.0.0.1 only")
            .size(),
        1u);
    auto found = platform::processes_with_exe(folder.program());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(found[0].argv.end() - 2, found[0].argv.end()),
              (std::vector<std::string>{"-c", "64"}));
    EXPECT_EQ(run_key().has_value(), key_before);  // the key is not touched
    if (!key_before) {
        for (const auto& request : folder.requests())
            EXPECT_TRUE(request["authorization"].is_null());
    }
}

TEST(LocalServer, FailedStartsSayWhy) {
    struct Case {
        json::Value settings;
        std::chrono::milliseconds ready;
        std::string error;
    };
    const Case cases[] = {
        {{{"exit_code", 1}},
         20s,
         "the model stopped while starting (exit code: 1); Report a problem saves the details"},
        {{{"health", "loading"}}, 800ms, "model runtime did not become ready in time"},
    };
    for (const Case& c : cases) {
        LlamaFolder folder;
        folder.configure(c.settings);
        StartLimits limits = quick();
        limits.ready = c.ready;
        auto server = start_server(folder.dir(), folder.model(), folder.log(), {}, limits);
        ASSERT_FALSE(server);
        EXPECT_EQ(server.error(), c.error);
        EXPECT_TRUE(
            platform::processes_with_exe(folder.program()).empty());  // nothing left running
    }
    auto no_log = start_server("/no/such", "/m.gguf", "/no/such/folder/llama.log", {}, quick());
    EXPECT_EQ(no_log.error(), "No such file or directory");
    testing::TempDir empty;
    auto no_program = start_server(empty.path(), "/m.gguf", empty / "llama.log", {}, quick());
    EXPECT_EQ(no_program.error(), "could not start model runtime: No such file or directory");
}

TEST(LocalServer, WaitsWhileTheModelLoadsAndStopsAHangingProbe) {
    LlamaFolder folder;
    folder.configure({{"ready_after_ms", 1'200}, {"help", "hang"}});
    testing::LogCapture log;
    StartLimits limits = quick();
    limits.help_probe = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto server = start_server(folder.dir(), folder.model(), folder.log(), {}, limits);
    ASSERT_TRUE(server) << server.error();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1'200ms);
    EXPECT_EQ(log.matching("runtime: llama-server --help did not finish in 0 s; stopped it").size(),
              1u);
    // Taken to accept a key; the probe itself was killed.
    EXPECT_TRUE(run_key());
    auto running = platform::processes_with_exe(folder.program());
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, server->process.pid());
    EXPECT_GE(folder.requests_to("/health").size(), 2u);  // answered 503 first
}

TEST(LocalServer, HealthIsOkOnlyForStatusOk) {
    EXPECT_FALSE(health_ok(static_cast<uint16_t>(testing::closed_port())));
    struct Case {
        int status;
        const char* body;
        bool ok;
    };
    for (auto [status, body, ok] :
         {Case{200, R"({"status":"ok"})", true}, Case{200, R"({"status":"loading"})", false},
          Case{503, R"({"status":"ok"})", false}, Case{200, "ok", false},
          Case{200, R"({"status":["ok"]})", false}}) {
        testing::LoopbackServer server;
        server->Get("/health", [&](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, "application/json");
        });
        EXPECT_EQ(health_ok(static_cast<uint16_t>(server.port())), ok) << body;
    }
}

TEST(StrayServers, OnlyThisInstallationsServersAreEnded) {
    LlamaFolder ours, theirs;
    auto leftover_args = [](const LlamaFolder& f, int port) {
        std::vector<std::string> argv = {f.program().string()};
        for (auto& a : server_args(f.model().string(), static_cast<uint16_t>(port), {}))
            argv.push_back(a);
        return argv;
    };
    auto leftover = platform::spawn(testing::program(leftover_args(ours, testing::closed_port())));
    auto other_install =
        platform::spawn(testing::program(leftover_args(theirs, testing::closed_port())));
    // The same program started by hand, not the way this program starts its servers.
    auto by_hand = platform::spawn(testing::program(
        {ours.program().string(), "--port", std::to_string(testing::closed_port())}));
    ASSERT_TRUE(leftover && other_install && by_hand);
    for (int i = 0; i < 400 && platform::processes_with_exe(ours.program()).size() < 2; ++i)
        std::this_thread::sleep_for(5ms);

    kill_stray_servers(ours.dir());
    auto ended = leftover->wait_for(5s);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->describe(), "signal: 9 (SIGKILL)");
    EXPECT_TRUE(other_install->running());
    EXPECT_TRUE(by_hand->running());
}

TEST(BackendFailure, RestartsTheChatServerAtMostEvery90Seconds) {
    LlamaFolder folder;
    auto server = start_server(folder.dir(), folder.model(), folder.log(), {}, quick());
    ASSERT_TRUE(server) << server.error();
    pid_t pid = server->process.pid();
    *base::lock(chat_slot()) = std::move(*server);

    testing::LogCapture log;
    // Far from now, so that a restart made by another test in this process does not count.
    const auto t0 = std::chrono::steady_clock::now() + 100'000h;
    EXPECT_FALSE(note_backend_failure(
        local_error(HttpFailure{0, Error("timed out", ErrorKind::timed_out), {}}), t0));
    EXPECT_TRUE(base::lock(chat_slot())->has_value());

    EXPECT_TRUE(note_backend_failure(
        local_error(HttpFailure{500, {}, R"({"error":{"message":"Compute error"}})"}), t0));
    EXPECT_FALSE(base::lock(chat_slot())->has_value());
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(
        log.matching(
               "runtime: the model's backend will not compute any more (model call failed: "
               "status code 500: Compute error); stopping it so the next call gets a fresh one")
            .size(),
        1u);
    const Error empty_answer("failed to decode",
                             ErrorKind::backend);  // as an empty stream gives it
    EXPECT_FALSE(note_backend_failure(empty_answer, t0 + 89s));
    EXPECT_EQ(log.matching("leaving it be").size(), 1u);
    EXPECT_TRUE(note_backend_failure(empty_answer, t0 + 90s));
}

TEST(BackendFailure, TheOutOfMemorySentenceIsForTheLocalServerAlone) {
    const ModelTarget local{BundledTarget{8080}};
    const ModelTarget cloud{OpenAiTarget{"k", "gpt-4o"}};
    const std::string sentence =
        "This computer ran out of memory for the model. Close a few apps and ask again.";
    struct Case {
        const ModelTarget* target;
        Error error;
        std::string message;
    };
    const Case cases[] = {
        {&local, local_error(HttpFailure{500, {}, "boom"}), sentence},
        {&local, local_error(HttpFailure{0, Error("timed out", ErrorKind::timed_out), {}}),
         "model call failed: timed out"},
        {&local, local_error(HttpFailure{503, {}, "Loading model"}),
         "model call failed: status code 503: Loading model"},
        {&cloud, provider_error("OpenAI", HttpFailure{500, {}, "boom"}),
         "model call failed: OpenAI returned status code 500: boom"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(backend_failure_message(c.error, *c.target), c.message) << c.error;
}

TEST(ServerFolder, CandidatesInOrderAndTheFirstThatHoldsTheProgram) {
    auto candidates =
        sidecar_candidates("/opt/kovalune/resources", "/home/u/project/target/release/kovalune",
                           "/home/u/.local/share/com.kovalune.desktop", "/usr/local/bin::/usr/bin");
    EXPECT_EQ(
        candidates,
        (std::vector<std::filesystem::path>{
            "/opt/kovalune/resources/llama", "/home/u/.local/share/com.kovalune.desktop/llama",
            "/home/u/project/llama", "/home/u/llama",
            std::filesystem::path(KV_SOURCE_DIR) / "llama", "/usr/local/bin", "/usr/bin"}));
    EXPECT_EQ(sidecar_candidates(std::nullopt, "/kovalune", std::nullopt, "").size(), 1u);

    // whisper-cli is looked for in the same places, in folders of its own.
    EXPECT_EQ(
        companion_candidates("whisper", "/src/whisper", "/opt/kovalune/resources",
                             "/home/u/project/target/release/kovalune", std::nullopt, "/usr/bin"),
        (std::vector<std::filesystem::path>{"/opt/kovalune/resources/whisper",
                                            "/home/u/project/whisper", "/home/u/whisper",
                                            "/src/whisper", "/usr/bin"}));

    // An installed program (its resource folder where the install puts it) skips the build's
    // folders: the levels above it and the source tree's.
    {
        testing::TempDir tree;
        std::filesystem::create_directories(tree / "usr/bin");
        std::filesystem::create_directories(tree / "usr/libexec/kovalune");
        EXPECT_EQ(companion_candidates("llama", "/src/llama", tree / "usr/libexec/kovalune",
                                       tree / "usr/bin/kovalune",
                                       "/home/u/.local/share/com.kovalune.desktop", "/usr/bin"),
                  (std::vector<std::filesystem::path>{
                      tree / "usr/libexec/kovalune/llama",
                      "/home/u/.local/share/com.kovalune.desktop/llama", "/usr/bin"}));
    }

    testing::TempDir dir;
    std::filesystem::create_directories(dir / "a" / "llama-server");  // a folder, not the program
    std::filesystem::create_directories(dir / "b");
    testing::write_text_file(dir / "b" / "llama-server", "");
    EXPECT_EQ(find_llama_server({dir / "none", dir / "a", dir / "b"}), dir / "b");
    EXPECT_FALSE(find_llama_server({dir / "a"}));
    testing::write_text_file(dir / "a" / kWhisperProgram, "");
    EXPECT_EQ(find_companion({dir / "b", dir / "a"}, kWhisperProgram), dir / "a");
}

TEST(Battery, OnBatteryOnlyWhenOfflineAndKeptFor30Seconds) {
    int queries = 0;
    auto offline = [&] {
        ++queries;
        return platform::AcLine::Offline;
    };
    auto unknown = [&] {
        ++queries;
        return platform::AcLine::Unknown;
    };
    const int64_t t = 4'000'000'000;  // far from the clock of any other test
    EXPECT_FALSE(on_battery(t, unknown));
    EXPECT_FALSE(on_battery(t + 29, offline));  // cached
    EXPECT_EQ(queries, 1);
    EXPECT_FALSE(on_battery(t - 100, offline));  // the clock went back: still cached
    EXPECT_EQ(queries, 1);
    EXPECT_TRUE(on_battery(t + 30, offline));
    EXPECT_EQ(queries, 2);
}

}  // namespace
}  // namespace kv::runtime
