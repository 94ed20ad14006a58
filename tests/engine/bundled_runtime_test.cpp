#include "engine/bundled_runtime.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <thread>

#include "engine/engine_state.h"
#include "engine/model_catalogue.h"
#include "platform/memory.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"
#include "support/log_capture.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;
using testing::read_text_file;
using testing::write_text_file;
namespace fs = std::filesystem;
constexpr uint64_t GiB = 1ULL << 30;

std::string file_bytes(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + (i >> 9));
    return bytes;
}

bool process_gone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        if (::kill(pid, 0) != 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(ChooseModelByRam, KeepsWhatFitsAndTheUsersOwnEngineReplacesTheRest) {
    struct Case {
        std::optional<uint64_t> memory;
        std::string model;
        std::string chosen;
        std::string log;  // empty: no change, nothing logged
    };
    const std::string small(kSmallChatModel), large(kLargeChatModel);
    const Case cases[] = {
        {static_cast<uint64_t>(15.9 * GiB), large, small,
         "engine: Qwen3-8B-Q4_K_M.gguf does not fit 15 GB; using "
         "Qwen3-4B-Instruct-2507-Q4_K_M.gguf"},
        {32 * GiB, small, small, ""},
        {16 * GiB, large, large, ""},
        {16 * GiB, "", large, "engine:  does not fit 16 GB; using Qwen3-8B-Q4_K_M.gguf"},
        {4 * GiB, small, small, ""},
        {std::nullopt, large, small,
         "engine: Qwen3-8B-Q4_K_M.gguf does not fit 8 GB; using "
         "Qwen3-4B-Instruct-2507-Q4_K_M.gguf"},
        {1 * GiB / 2, "", small,
         "engine:  does not fit 8 GB; using Qwen3-4B-Instruct-2507-Q4_K_M.gguf"},
        {32 * GiB, "mistral-7b.gguf", large,
         "engine: mistral-7b.gguf does not fit 32 GB; using Qwen3-8B-Q4_K_M.gguf"},
        // A model of the Ollama-style server is the user's choice, whatever the memory.
        {4 * GiB, "llama3.2", "llama3.2", ""},
        {32 * GiB, "qwen2.5:14b", "qwen2.5:14b", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model + " with " + std::to_string(c.memory.value_or(0)));
        testing::EngineState engine;
        platform::FixedMemory memory(c.memory);
        platform::ScopedMemorySource source(memory);
        base::lock(engine.state().settings)->model = c.model;
        testing::LogCapture logs;
        EXPECT_EQ(choose_model_by_ram(engine.state()), c.chosen);
        EXPECT_EQ(base::lock(engine.state().settings)->model, c.chosen);
        if (c.log.empty()) {
            EXPECT_TRUE(logs.matching("does not fit").empty());
        } else {
            EXPECT_EQ(logs.matching("does not fit"), std::vector<std::string>{c.log});
            EXPECT_EQ(base::lock(engine.state().store)->load_settings().model, c.chosen);
        }
    }
}

// A shared state whose server folder holds the stand-in llama-server and whose catalogue
// serves small files from the range server.
class Provisioning : public ::testing::Test {
  protected:
    Provisioning() {
        fs::create_directories(served());
        for (size_t i = 0; i < 2; ++i) write_text_file(served() / chat_file(i), chat_bytes(i));
        write_text_file(served() / std::string(kEmbeddingModel), embed_bytes());
        engine_.state().resource_dir = llama_.dir().parent_path();
        setup_ = builtin_runtime_setup();
        setup_.watch_tick = 20ms;
        setup_.start.poll = 20ms;
        setup_.start.ready = 20s;
        setup_.catalogue.chat[0].size = chat_bytes(0).size();
        setup_.catalogue.chat[1].size = chat_bytes(1).size();
        setup_.catalogue.embedding.size = embed_bytes().size();
        server_.emplace(served());
        serve_from(*server_);
    }
    ~Provisioning() override { runtime::stop_servers(); }

    static std::string chat_file(size_t i) {
        return builtin_runtime_setup().catalogue.chat[i].file;
    }
    static std::string chat_bytes(size_t i) { return file_bytes(100'000 + i * 1'000, 'a' + i); }
    static std::string embed_bytes() { return file_bytes(30'000, 'e'); }
    [[nodiscard]] fs::path served() const { return dir_ / "served"; }
    [[nodiscard]] fs::path models() { return models_dir(engine_.state()); }

    void serve_from(const testing::RangeServer& server) {
        for (auto& spec : setup_.catalogue.chat) spec.url = server.url(spec.file);
        setup_.catalogue.embedding.url = server.url(setup_.catalogue.embedding.file);
    }
    Result<std::optional<uint16_t>> ensure(std::string_view model) {
        return ensure_bundled_runtime(engine_.state(), engine_.keyring, model);
    }
    void set_engine(std::string engine) {
        base::lock(engine_.state().settings)->engine = std::move(engine);
    }
    static pid_t chat_pid() { return (*base::lock(runtime::chat_slot()))->process.pid(); }

    testing::TempDir dir_;
    testing::EngineState engine_;
    testing::LlamaFolder llama_;
    RuntimeSetup setup_;
    std::optional<testing::RangeServer> server_;
    ScopedRuntimeSetup scoped_{setup_};
};

TEST_F(Provisioning, DownloadsTheModelStartsTheServerAndReusesIt) {
    testing::LogCapture logs;
    auto port = ensure(chat_file(0));
    ASSERT_TRUE(port) << port.error();
    ASSERT_TRUE(port->has_value());
    EXPECT_EQ(read_text_file(models() / chat_file(0)), chat_bytes(0));
    EXPECT_TRUE(runtime::health_ok(**port));
    EXPECT_EQ(
        logs.matching("engine: "),
        (std::vector<std::string>{"engine: downloaded " + chat_file(0),
                                  fmt::format("engine: bundled runtime ready on port {} with {}",
                                              **port, chat_file(0))}));
    auto status = engine_.status();
    EXPECT_EQ(status.detail, "Starting Quobel S (4B)");
    EXPECT_EQ(status.backend, "bundled");
    EXPECT_FALSE(status.download_percent);

    const pid_t first = chat_pid();
    auto again = ensure(chat_file(0));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *port);
    EXPECT_EQ(chat_pid(), first);

    // The other chat model replaces the running server.
    auto other = ensure(chat_file(1));
    ASSERT_TRUE(other) << other.error();
    EXPECT_NE(chat_pid(), first);
    EXPECT_EQ((*base::lock(runtime::chat_slot()))->model, chat_file(1));
    EXPECT_TRUE(process_gone(first));
    EXPECT_TRUE(runtime::health_ok(**other));
}

TEST_F(Provisioning, AnotherEngineChosenDuringTheDownloadPausesItAndTheNextRunResumes) {
    server_.emplace(served(), std::vector<std::string>{"--slow-from", "20000"});
    serve_from(*server_);
    auto running = std::async(std::launch::async, [&] { return ensure(chat_file(0)); });
    const fs::path part = models() / (chat_file(0) + ".part");
    auto part_length = [&] {
        std::error_code ec;
        auto length = fs::file_size(part, ec);
        return ec ? 0 : length;
    };
    for (int i = 0; i < 500 && part_length() < 20'000; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(engine_.status().download_percent.has_value());
    EXPECT_TRUE(engine_.status().busy);
    EXPECT_EQ(engine_.status().detail, "Downloading our memory model, Quobel (0.0 GB)");
    set_engine("openai");  // without a key: the choice ends in an error, not in Quobel
    auto paused = running.get();
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error(), kDownloadPaused);
    EXPECT_FALSE(fs::exists(models() / chat_file(0)));
    const uint64_t kept = part_length();
    EXPECT_GE(kept, 20'000u);
    EXPECT_LT(kept, chat_bytes(0).size());
    EXPECT_FALSE(engine_.status().download_percent);
    EXPECT_FALSE(base::lock(runtime::chat_slot())->has_value());

    set_engine("quobel");
    server_.emplace(served());
    serve_from(*server_);
    auto resumed = ensure(chat_file(0));
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(read_text_file(models() / chat_file(0)), chat_bytes(0));
    auto ranges = server_->ranges();
    ASSERT_FALSE(ranges.empty());
    EXPECT_TRUE(ranges.front().starts_with("bytes=")) << ranges.front();
    EXPECT_GE(std::stoull(ranges.front().substr(6)), kept);
}

TEST(DownloadPercent, WholePercentagesWithTheRemainderDropped) {
    const struct {
        uint64_t done, total, percent;
    } cases[] = {{0, 0, 0},          {5'000, 0, 0}, {50, 100, 50},
                 {1'000, 2'000, 50}, {99, 100, 99}, {4'999'999'999, 5'000'000'000, 99},
                 {100, 100, 100},    {1, 3, 33}};
    for (const auto& c : cases) {
        runtime::DownloadProgress progress;
        progress.bytes_done = c.done;
        progress.bytes_total = c.total;
        EXPECT_EQ(download_percent(progress), c.percent) << c.done << "/" << c.total;
    }
}

TEST_F(Provisioning, TheWatcherAsksTheEngineChoiceOnTheFifthTickNotBefore) {
    runtime::DownloadProgress& progress = chat_download_progress();
    progress.stop = false;
    progress.bytes_done = 0;
    progress.bytes_total = 0;
    set_engine("openai");
    std::atomic<bool> finished{false};
    std::vector<std::pair<unsigned, bool>> ticks;  // each tick's number and whether stop was raised
    std::vector<std::optional<uint64_t>> shown;
    setup_.on_watch_tick = [&](unsigned tick) {
        ticks.emplace_back(tick, progress.stop.load());
        shown.push_back(engine_.status().download_percent);
        if (tick == 2) {
            progress.bytes_total = 200;
            progress.bytes_done = 100;
        }
        if (tick == 7) finished = true;
    };
    watch_model_download(finished, engine_.state(), engine_.keyring);
    const std::vector<std::pair<unsigned, bool>> expected = {
        {1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, true}, {7, true}};
    EXPECT_EQ(ticks, expected);
    EXPECT_EQ(shown[1], 0u);                            // tick 1 wrote 0: no total yet
    EXPECT_EQ(shown[2], 50u);                           // tick 2 wrote half
    EXPECT_EQ(engine_.status().download_percent, 50u);  // the watcher never clears it itself
    progress.stop = false;

    // A download already over when the watcher would start: nothing is written.
    base::lock(engine_.state().engine_status)->download_percent.reset();
    ticks.clear();
    watch_model_download(finished, engine_.state(), engine_.keyring);
    EXPECT_TRUE(ticks.empty());
    EXPECT_FALSE(engine_.status().download_percent);
}

TEST_F(Provisioning, ANewDownloadsWatcherStartsFromNothingNotFromTheLastFigure) {
    server_.emplace(served(), std::vector<std::string>{"--slow-from", "0"});
    serve_from(*server_);
    runtime::DownloadProgress& progress = chat_download_progress();
    progress.bytes_total = 100;
    progress.bytes_done = 90;  // where an earlier download of another file stopped
    std::optional<uint64_t> first;
    setup_.on_watch_tick = [&](unsigned tick) {
        if (tick == 2) first = engine_.status().download_percent;
    };
    auto port = ensure(chat_file(0));
    ASSERT_TRUE(port) << port.error();
    ASSERT_TRUE(first);
    EXPECT_LT(*first, 20u);
}

TEST_F(Provisioning, RemovalDuringADownloadStopsItWaitsForItAndRemovesItsPartialFile) {
    setup_.watch_tick = 60s;  // the watcher never asks the engine choice here: the removal stops it
    server_.emplace(served(), std::vector<std::string>{"--slow-from", "20000"});
    serve_from(*server_);
    auto running = std::async(std::launch::async, [&] { return ensure(chat_file(0)); });
    const fs::path part = models() / (chat_file(0) + ".part");
    for (int i = 0; i < 500 && !fs::exists(part); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    set_engine("anthropic");
    auto freed = remove_quobel_files(engine_.state(), engine_.keyring);
    ASSERT_TRUE(freed) << freed.error();
    EXPECT_GE(*freed, 20'000u);
    EXPECT_EQ(running.get().error(), kDownloadPaused);
    EXPECT_TRUE(quobel_files_size(engine_.state()).empty());
    EXPECT_FALSE(engine_.status().download_percent);
}

TEST_F(Provisioning, EmbeddingServerIsDownloadedStartedAndReused) {
    testing::LogCapture logs;
    auto port = ensure_embedding_server(engine_.state());
    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(read_text_file(models() / std::string(kEmbeddingModel)), embed_bytes());
    EXPECT_EQ(engine_.status().detail, "Downloading the search index (146 MB)");
    EXPECT_EQ(logs.matching("engine: "),
              (std::vector<std::string>{
                  fmt::format("engine: downloaded {}", kEmbeddingModel),
                  fmt::format("engine: embedding server ready on port {}", *port)}));
    auto again = ensure_embedding_server(engine_.state());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *port);
    EXPECT_FALSE(base::lock(runtime::chat_slot())->has_value());
}

TEST_F(Provisioning, RefusalsOfTheBundledRuntime) {
    auto unknown = ensure("mistral-7b.gguf");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Unknown model file mistral-7b.gguf");

    auto target = model_target(engine_.state(), engine_.keyring, chat_file(0), Purpose::Write);
    ASSERT_TRUE(target) << target.error();
    ASSERT_TRUE(target->is_bundled());
    EXPECT_EQ(std::get<runtime::BundledTarget>(target->kind).port,
              (*base::lock(runtime::chat_slot()))->port);

    setup_.ollama_base = fmt::format("http://127.0.0.1:{}", testing::closed_port());
    auto ollama = model_target(engine_.state(), engine_.keyring, "llama3.2", Purpose::Ask);
    ASSERT_FALSE(ollama);
    EXPECT_EQ(ollama.error(), kOllamaNotRunning);

    engine_.state().resource_dir = dir_.path();  // no "llama" folder there
    if (!runtime::sidecar_dir(engine_.state().resource_dir)) {
        auto missing = ensure_embedding_server(engine_.state());
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), kRuntimeMissing);
    }
}

TEST(OllamaModels, InstalledNamesAndTheirLatestTag) {
    testing::LoopbackServer tags;
    std::string answer =
        R"({"models":[{"name":"llama3.2:latest"},{"name":"qwen2.5:7b"},{"size":1},{"name":5}]})";
    tags->Get("/api/tags", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(answer, "application/json");
    });
    RuntimeSetup setup = builtin_runtime_setup();
    setup.ollama_base = tags.base();
    ScopedRuntimeSetup scoped(setup);
    testing::EngineState engine;
    struct Case {
        std::string model;
        std::string error;  // empty: installed
    };
    const Case cases[] = {
        {"llama3.2", ""},
        {"llama3.2:latest", ""},
        {"qwen2.5:7b", ""},
        {"qwen2.5", "Model qwen2.5 is not downloaded"},
        {"llama3.2:1b", "Model llama3.2:1b is not downloaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        auto result = ensure_bundled_runtime(engine.state(), engine.keyring, c.model);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_FALSE(result->has_value());
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        }
    }
    answer = "not json";
    EXPECT_FALSE(ensure_bundled_runtime(engine.state(), engine.keyring, "llama3.2"));
    answer = R"({"other":[]})";
    EXPECT_EQ(ensure_bundled_runtime(engine.state(), engine.keyring, "llama3.2").error(),
              "Model llama3.2 is not downloaded");
    EXPECT_EQ(ollama_model_names(
                  nlohmann::json::parse(R"([{"name":"a"},{"name":null},"b",{"name":"c"}])")),
              (std::vector<std::string>{"a", "c"}));
}

TEST_F(Provisioning, QuobelFilesAreListedAndRemovedOnlyWhenAnotherEngineServes) {
    EXPECT_TRUE(quobel_files_size(engine_.state()).empty());
    fs::create_directories(models());
    write_text_file(models() / chat_file(0), "12345");
    write_text_file(models() / (chat_file(0) + ".part"), "123");
    write_text_file(models() / (chat_file(1) + ".part.chunks"), "{}");
    fs::create_directories(models() / (chat_file(1) + ".part.chunks.tmp"));
    fs::create_symlink(models() / chat_file(0), models() / (chat_file(1) + ".part"));
    write_text_file(models() / std::string(kEmbeddingModel), "embedding");
    const std::vector<std::pair<fs::path, uint64_t>> listed = {
        {models() / chat_file(0), 5},
        {models() / (chat_file(0) + ".part"), 3},
        {models() / (chat_file(1) + ".part.chunks"), 2}};
    EXPECT_EQ(quobel_files_size(engine_.state()), listed);

    auto refused = remove_quobel_files(engine_.state(), engine_.keyring);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kQuobelInUse);
    EXPECT_EQ(quobel_files_size(engine_.state()), listed);

    set_engine("openai");  // no key stored: an error of the choice, so the removal goes ahead
    testing::LogCapture logs;
    auto freed = remove_quobel_files(engine_.state(), engine_.keyring);
    ASSERT_TRUE(freed) << freed.error();
    EXPECT_EQ(*freed, 10u);
    EXPECT_EQ(logs.matching("removed"),
              std::vector<std::string>{"engine: removed Quobel's files, 10 bytes freed"});
    EXPECT_TRUE(quobel_files_size(engine_.state()).empty());
    EXPECT_TRUE(fs::exists(models() / std::string(kEmbeddingModel)));
}

}  // namespace
}  // namespace kv::engine
