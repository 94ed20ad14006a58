#include "engine/ask_env.h"

#include "base/clock.h"
#include "engine/bundled_runtime.h"
#include "engine/query_embedding.h"

namespace kv::engine {

AskEnv ask_env(state::AppState& state, vault::Vault& vault) {
    AskEnv env;
    env.now = [] { return base::now_ms(); };
    env.target = [&state, &vault](std::string_view model) { return model_target(state, vault, model, Purpose::Ask); };
    env.restart = [&state, &vault](std::string_view model) { return ensure_bundled_runtime(state, vault, model); };
    env.embed = [&state](std::string_view text) { return embed_query(state, text); };
    env.search_files = [](std::string_view, const QueryVector&, uint32_t) -> Result<std::vector<store::FileHit>> {
        return std::vector<store::FileHit>();
    };
    env.chunk_text = [](int64_t, size_t) -> Result<std::string> { return std::string(); };
    env.search_org_memory = [](std::string_view, const QueryVector&, uint32_t) -> Result<std::vector<store::OrgMemory>> {
        return std::vector<store::OrgMemory>();
    };
    return env;
}

}  // namespace kv::engine
