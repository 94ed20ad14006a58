// Bodies of the engine panel's commands: the managed engine's availability with the daily
// request counts, a test call to the engine in use, the disk that Quobel's model files take
// and their removal, and the user's own keys for the two cloud providers ("openai" and
// "anthropic", compared exactly) with the models a provider offers for chat.
//
// Command tasks. The keys live in the keyring (through the application handle's keyring) and
// in the engine's key cache; a key never reaches the page, the log or an answer. The test
// call and the model list block their worker for one request to the provider, no lock held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/engine_choice.h"
#include "json/writer.h"
#include "runtime/request_log.h"
#include "state/fwd.h"

namespace kv::commands {

inline constexpr std::string_view kSaveKeyFirst = "Save your API key first";

// The result of ai_engine_status: the decision in force, its members leading, then
// "requests", the daily counts of model calls by destination.
struct AiEngineReport {
    engine::ServerEngine engine;
    std::vector<runtime::AiRequestDay> requests;
};
void write_json(json::Writer& w, const AiEngineReport& report);

[[nodiscard]] AiEngineReport ai_engine_status(state::AppState& state);

// "Works: {model}" or "Works: managed AI" when the engine in use answered the test; otherwise
// the sentence that says why not (no key, a refused key, an answer of the wrong shape, no
// cloud engine chosen). Every outcome is an answer: the page shows the text either way.
[[nodiscard]] std::string test_cloud_engine(state::App& app, state::AppState& state);

// The bytes that Quobel's chat model files (with their partial downloads) take; 0 for none.
[[nodiscard]] uint64_t quobel_files_size(state::AppState& state);
// Stops Quobel and removes those files; the bytes freed, or the sentence that refuses it.
[[nodiscard]] Result<uint64_t> remove_quobel_files(state::App& app, state::AppState& state);

// Whether a key (not blank) is stored for the provider; false for any other provider text.
[[nodiscard]] bool has_cloud_key(state::App& app, std::string provider);
// Stores the key trimmed, or removes it when nothing is left, then wakes the memory engine.
// Fails with "Unknown provider" or the keyring's sentence, and wakes nothing then.
[[nodiscard]] Status set_cloud_key(state::App& app, state::AppState& state, std::string provider,
                                   std::string key);
// The provider's model ids for chat, asked with the stored key; "Save your API key first"
// (and nothing sent) without one or for an unknown provider; the provider's sentence when the
// request fails.
[[nodiscard]] Result<std::vector<std::string>> list_cloud_models(state::App& app,
                                                                 std::string provider);

}  // namespace kv::commands
