#include "engine/query_embedding.h"

#include <string>

#include "engine/bundled_runtime.h"
#include "engine/idle_unload.h"
#include "platform/memory.h"
#include "runtime/embed.h"

namespace kv::engine {

bool is_large_machine() {
    const std::optional<uint64_t> total = platform::total_memory_bytes();
    return total && *total >= kLargeMachineBytes;
}

std::optional<std::vector<float>> embed_query(state::AppState& state, std::string_view text) {
    touch_model_use();
    const Result<uint16_t> port = ensure_embedding_server(state);
    if (!port) return std::nullopt;
    Result<std::vector<std::vector<float>>> vectors =
        runtime::embed(*port, {std::string("search_query: ").append(text)});
    if (!vectors || vectors->empty()) return std::nullopt;
    return std::move(vectors->front());
}

}  // namespace kv::engine
