#include "engine/ask_env.h"

#include "base/clock.h"
#include "base/lock.h"
#include "engine/bundled_runtime.h"
#include "engine/query_embedding.h"
#include "state/app_state.h"
#include "store/store.h"

namespace kv::engine {

AskEnv ask_env(state::AppState& state, vault::Vault& vault) {
    AskEnv env;
    env.now = [] { return base::now_ms(); };
    env.target = [&state, &vault](std::string_view model) {
        return model_target(state, vault, model, Purpose::Ask);
    };
    env.restart = [&state, &vault](std::string_view model) {
        return ensure_bundled_runtime(state, vault, model);
    };
    env.embed = [&state](std::string_view text) { return embed_query(state, text); };
    env.search_files = [&state](std::string_view query, const QueryVector& vector, uint32_t limit) {
        return state::read_store(
            state, [&](store::Store& store) { return store.search_files(query, vector, limit); });
    };
    env.chunk_text = [&state](int64_t chunk, size_t chars) {
        return base::lock(state.store)->chunk_text(chunk, chars);
    };
    env.search_org_memory = [&state](std::string_view query, const QueryVector& vector,
                                     uint32_t limit) {
        std::optional<std::span<const float>> values;
        if (vector) values = std::span<const float>(*vector);
        return base::lock(state.store)->search_org_memory(query, values, limit);
    };
    return env;
}

}  // namespace kv::engine
