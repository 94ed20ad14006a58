#include "engine/model_catalogue.h"

#include <atomic>

#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "platform/memory.h"
#include "state/app_state.h"
#include "store/settings_store.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr uint64_t kFallbackGib = 8;

std::atomic<const RuntimeSetup*>& setup_in_force() {
    static std::atomic<const RuntimeSetup*> setup{&builtin_runtime_setup()};
    return setup;
}

}  // namespace

const RuntimeSetup& builtin_runtime_setup() {
    static const RuntimeSetup setup{
        .catalogue =
            {.chat = {{.file = std::string(kSmallChatModel),
                       .url = "https://huggingface.co/unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/"
                              "main/Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
                       .label = "Quobel S (4B)",
                       .size = 2'497'281'120,
                       .ram = 8},
                      {.file = std::string(kLargeChatModel),
                       .url = "https://huggingface.co/Qwen/Qwen3-8B-GGUF/resolve/main/"
                              "Qwen3-8B-Q4_K_M.gguf",
                       .label = "Quobel M (8B)",
                       .size = 5'027'784'512,
                       .ram = 16}},
             .embedding = {.file = std::string(kEmbeddingModel),
                           .url = "https://huggingface.co/nomic-ai/nomic-embed-text-v1.5-GGUF/"
                                  "resolve/main/nomic-embed-text-v1.5.Q8_0.gguf",
                           .label = "search index",
                           .size = 146'146'432,
                           .ram = 0},
             .speech =
                 {{.file = std::string(kSmallSpeechModel),
                   .url =
                       "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin",
                   .label = "speech model",
                   .size = 487'601'967,
                   .ram = 0},
                  {.file = std::string(kLargeSpeechModel),
                   .url = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/"
                          "ggml-large-v3-turbo-q5_0.bin",
                   .label = "speech model",
                   .size = 574'041'195,
                   .ram = 16}}},
        .ollama_base = "http://127.0.0.1:11434",
        .watch_tick = std::chrono::milliseconds(1'000),
        .on_watch_tick = {},
        .start = {}};
    return setup;
}

const RuntimeSetup& runtime_setup() {
    return *setup_in_force().load();
}

ScopedRuntimeSetup::ScopedRuntimeSetup(const RuntimeSetup& setup)
    : previous_(setup_in_force().exchange(&setup)) {}
ScopedRuntimeSetup::~ScopedRuntimeSetup() {
    setup_in_force().store(previous_);
}

const ModelSpec* chat_model(std::string_view file) {
    for (const auto& spec : runtime_setup().catalogue.chat)
        if (spec.file == file) return &spec;
    return nullptr;
}

bool is_ollama_model(std::string_view name) {
    return !name.ends_with(".gguf");
}

uint64_t memory_gib() {
    std::optional<uint64_t> bytes = platform::total_memory_bytes();
    uint64_t gib = bytes ? *bytes >> 30 : 0;
    return gib == 0 ? kFallbackGib : gib;
}

std::string fitting_model(std::string_view current, uint64_t gib) {
    if (const ModelSpec* spec = chat_model(current); spec && gib >= spec->ram)
        return std::string(current);
    // Choosing a model of the Ollama-style server is the user's call; replacing it with a
    // catalogue file would silently move their memories onto a download they never asked for.
    if (!base::is_blank(current) && is_ollama_model(current)) return std::string(current);
    const auto& chat = runtime_setup().catalogue.chat;
    if (chat.empty()) return std::string(current);
    const ModelSpec* choice = &chat.front();
    for (const auto& spec : chat)
        if (gib >= spec.ram) choice = &spec;
    return choice->file;
}

std::string choose_model_by_ram(state::AppState& state) {
    const uint64_t gib = memory_gib();
    const std::string current = base::lock(state.settings)->model;
    std::string chosen = fitting_model(current, gib);
    if (chosen == current) return chosen;
    KV_INFO(kLog, "engine: {} does not fit {} GB; using {}", current, gib, chosen);
    // KeepChange: a failed save leaves the new model live, and the next save stores it.
    (void)store::change_settings(
        state.settings, state.store,
        [&](store::Settings& settings) {
            settings.model = chosen;
            return ok();
        },
        store::OnSaveFailure::KeepChange);
    return chosen;
}

}  // namespace kv::engine
