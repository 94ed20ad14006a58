// The bundled runtime's model catalogue (two chat models, branded Quobel, and the embedding
// model of the search index) and the choice of the chat model that fits this computer's
// memory.
//
// The catalogue and the peers of provisioning (the Ollama-style server's address, the
// download watcher's tick, the server start limits) form one process-wide setup. The program
// uses the built-in one; tests put their own in place with `ScopedRuntimeSetup` (small files
// on a local range server) before any other thread runs. Reading it takes no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/download.h"
#include "runtime/server.h"
#include "state/fwd.h"

namespace kv::engine {

using runtime::ModelSpec;

inline constexpr std::string_view kSmallChatModel = "Qwen3-4B-Instruct-2507-Q4_K_M.gguf";
inline constexpr std::string_view kLargeChatModel = "Qwen3-8B-Q4_K_M.gguf";
inline constexpr std::string_view kEmbeddingModel = "nomic-embed-text-v1.5.Q8_0.gguf";
inline constexpr std::string_view kSmallSpeechModel = "ggml-small.bin";
inline constexpr std::string_view kLargeSpeechModel = "ggml-large-v3-turbo-q5_0.bin";

struct ModelCatalogue {
    std::vector<ModelSpec> chat;  // by growing need of memory: the small model, then the large
    ModelSpec embedding;
    // The speech models of transcription, by growing need of memory; none: no speech model
    // is ever fetched (a test's setup that has nothing to do with meetings).
    std::vector<ModelSpec> speech;
};

struct RuntimeSetup {
    ModelCatalogue catalogue;
    std::string ollama_base = "http://127.0.0.1:11434";
    // The download watcher publishes progress once a tick and asks for the engine choice
    // every fifth tick.
    std::chrono::milliseconds watch_tick{1'000};
    // Called with the tick's number (from 1) as each tick of the watcher begins (tests only).
    std::function<void(unsigned)> on_watch_tick;
    runtime::StartLimits start;
};

// The program's own setup, with the model hub's addresses.
[[nodiscard]] const RuntimeSetup& builtin_runtime_setup();
// The setup in force.
[[nodiscard]] const RuntimeSetup& runtime_setup();

// Puts `setup` in force for the life of the object (tests only).
class ScopedRuntimeSetup {
  public:
    explicit ScopedRuntimeSetup(const RuntimeSetup& setup);
    ~ScopedRuntimeSetup();
    ScopedRuntimeSetup(const ScopedRuntimeSetup&) = delete;
    ScopedRuntimeSetup& operator=(const ScopedRuntimeSetup&) = delete;

  private:
    const RuntimeSetup* previous_;
};

// The chat catalogue record of that exact file name, null when there is none.
[[nodiscard]] const ModelSpec* chat_model(std::string_view file);

// A name that is not a ".gguf" file names a model of an Ollama-style local server.
[[nodiscard]] bool is_ollama_model(std::string_view name);

// The computer's physical memory in whole GiB (fraction dropped); 8 when it cannot be read
// or reads as 0.
[[nodiscard]] uint64_t memory_gib();

// The chat model for the current `model` on a computer with `gib` GiB: a catalogue file
// that fits stays; an Ollama-style model is the user's own choice and stays too (it is not
// ours to fit-check); anything else (empty, a catalogue file too large, an unknown ".gguf")
// becomes the largest catalogue model that fits, else the smallest.
[[nodiscard]] std::string fitting_model(std::string_view current, uint64_t gib);

// Applies `fitting_model` to the Settings `model`. When the choice differs it logs
// "engine: {} does not fit {} GB; using {}", sets the Settings and saves them (a failed save
// is dropped; the live Settings keep the new model and the next save stores it). Takes the
// Settings lock, then the Store lock inside it. Any thread; the memory engine calls it on
// every pass.
std::string choose_model_by_ram(state::AppState& state);

}  // namespace kv::engine
