// The memory extraction request: one captured activity (program, window, address, time spent
// and the text that was on the screen) sent to a language model with the extraction prompt
// and the answer schema (extraction_schema.h). The raw answer goes back to the caller; the
// reading of it is extraction_reader.h's, the storing the memory engine's.
//
// With a target the request goes through the runtime's non-streaming call, which serves the
// bundled model server, the cloud services, the managed engine and an organisation's server
// alike. Without one it goes straight to an Ollama-style local runtime on 127.0.0.1:11434,
// which the user runs (the program never starts it).
//
// extract_memory runs on the memory-engine thread and blocks it for the whole request (at
// most 300 s on the Ollama-style path). It stamps the model-use clock (its own lock, let go
// before anything else) and reads the prompt caches of user_note.h; no other lock is taken and
// none is held during the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime/complete.h"
#include "runtime/target.h"
#include "store/activities.h"

namespace kv::engine {

// The Ollama-style local runtime's port on 127.0.0.1.
inline constexpr uint16_t kOllamaPort = 11434;
// The instruction text alone is this many characters (Unicode scalar values).
inline constexpr size_t kExtractionInstructionChars = 3'012;

// Sends the extraction request and gives back the answer unchanged (a Completion whose
// tokens_per_second is 0 on the Ollama-style path) or the error text: "model call failed: "
// with the client's description, the JSON reader's message, "empty model response", or
// whatever runtime::complete says. `ollama_port` only moves the local path for tests.
[[nodiscard]] Result<runtime::Completion> extract_memory(
    const std::optional<runtime::ModelTarget>& target, std::string_view model,
    std::string_view user_message, uint16_t ollama_port = kOllamaPort);

// The snapshot text sent for one activity, in bytes (Store::snapshot_texts's budget).
inline constexpr size_t kActivityTextBudget = 4'000;
// The answer's token limit: 600 below 1,800 characters of user message, 1,200 from there.
[[nodiscard]] uint32_t extraction_token_limit(std::string_view user_message);

// The user message: seven lines joined by line feeds, none at the end:
// "App: {app}", "Window: {title}", "URL: {url or nothing}", "Time spent: {minutes} min", "",
// "TEXT:", and the text as given. The minutes are the activity's length rounded half to even,
// 0 when it ended before it started.
[[nodiscard]] std::string activity_block(const store::ActivityForMemory& activity,
                                         std::string_view text);

// The instruction text followed directly by about_user_prompt() as it reads now.
[[nodiscard]] std::string extraction_system_prompt();
// The characters of extraction_system_prompt(), for the usage meter.
[[nodiscard]] size_t extraction_prompt_chars();

// The Ollama-style chat body (keys in ascending byte order): format (the schema),
// keep_alive "10m", messages (system, then user), model, options {num_ctx 4096,
// temperature 0.1}, stream false, think false.
[[nodiscard]] json::Value local_extraction_body(std::string_view model, std::string_view system,
                                                std::string_view user);

}  // namespace kv::engine
