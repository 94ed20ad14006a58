// The model runtime's own costs, apart from any model: shortening a long prompt, and reading
// a streamed answer of many small pieces from a relay on 127.0.0.1 through the line reader.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <string>
#include <thread>

#include "runtime/request_log.h"
#include "runtime/stream.h"
#include "runtime/text.h"

namespace {

void BM_TruncatePrompt(benchmark::State& state) {
    std::string text;
    while (text.size() < static_cast<size_t>(state.range(0))) text += "Grüße aus dem Büro, ";
    for (auto _ : state) benchmark::DoNotOptimize(kv::runtime::truncate_prompt(text, 60'000));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TruncatePrompt)->Arg(100'000)->Arg(1'000'000);

void BM_StreamedRelayAnswer(benchmark::State& state) {
    const int pieces = static_cast<int>(state.range(0));
    std::string body;
    for (int i = 0; i < pieces; ++i)
        body += R"(data: {"delta":"word "})"
                "\n\n";
    body += R"(data: {"done":true,"model":"bench"})"
            "\n\n";
    httplib::Server server;
    server.Post("/api/desktop/ai", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "text/event-stream");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    // Counts go to a file of the benchmark's own, removed at the end.
    const auto log_file = std::filesystem::temp_directory_path() / "kv-bench-ai-requests.json";
    kv::runtime::open_request_log(log_file);
    kv::runtime::ModelTarget relay{
        kv::runtime::ServerTarget{"http://127.0.0.1:" + std::to_string(port), "t", "ask", false}};
    size_t seen = 0;
    for (auto _ : state) {
        auto answer =
            kv::runtime::stream_chat(relay, "s", "u", 100, [&](std::string_view) { ++seen; });
        if (!answer) state.SkipWithError(answer.error().c_str());
    }
    state.SetItemsProcessed(static_cast<int64_t>(seen));
    server.stop();
    thread.join();
    std::filesystem::remove(log_file);
}
BENCHMARK(BM_StreamedRelayAnswer)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
