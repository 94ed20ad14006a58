#include "engine/embeddings_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/lock.h"
#include "engine/answer_helpers.h"
#include "engine/bundled_runtime.h"
#include "engine/idle_unload.h"
#include "engine/model_catalogue.h"
#include "runtime/embed.h"
#include "state/app_state.h"

namespace kv::engine {
namespace {

// Embeds up to `limit` organisation records without a vector; the number of records found. A
// record pruned while the request ran is left out (its vector has no row to belong to, and the
// Store refuses it); any other failure to store a vector ends the run with its error, the
// vectors stored before it staying.
Result<size_t> index_org_records(state::AppState& state, uint32_t limit) {
    const auto found = KV_TRY(base::lock(state.store)->org_memory_without_vectors(limit));
    if (found.empty()) return size_t{0};
    const uint16_t port = KV_TRY(ensure_embedding_server(state));
    touch_model_use();
    // Embedded as documents, as memories are: a record embedded bare sits apart from the
    // "search_query: " vectors that questions are given, and ranks worse by meaning.
    std::vector<std::string> texts;
    for (const auto& [rid, text] : found) texts.push_back(document_line(text));
    const std::vector<std::vector<float>> vectors = KV_TRY(runtime::embed(port, texts));
    auto store = base::lock(state.store);
    for (size_t i = 0; i < std::min(found.size(), vectors.size()); ++i) {
        // Asked under the same hold as the write, so that no prune comes between the two.
        const std::optional<int64_t> kept = KV_TRY(store->db().query_int64(
            fmt::format("SELECT count(*) FROM org_memory WHERE rid = {}", found[i].first)));
        if (kept.value_or(0) == 0) continue;
        KV_TRY(store->put_org_memory_vector(found[i].first, kEmbeddingModel, vectors[i]));
    }
    return found.size();
}

}  // namespace

Result<size_t> index_memories(state::AppState& state, uint32_t limit) {
    const std::vector<int64_t> found =
        KV_TRY(base::lock(state.store)->memories_without_vectors(limit));
    // The organisation's records come once every memory has a vector.
    if (found.empty()) return index_org_records(state, limit);

    const uint16_t port = KV_TRY(ensure_embedding_server(state));
    touch_model_use();

    // A memory deleted since the ids were read is left out; keeping its id beside its text
    // makes every vector land on the memory whose text produced it.
    std::vector<int64_t> ids;
    std::vector<std::string> texts;
    {
        auto store = base::lock(state.store);
        for (int64_t id : found) {
            auto text = store->memory_embed_text(id);
            if (!text) continue;
            ids.push_back(id);
            texts.push_back(std::move(*text));
        }
    }
    // The count answered is of the memories found, stored or not: the loop takes work found as
    // a pass that did something, and comes back for the ones still without a vector.
    if (texts.empty()) return found.size();

    const std::vector<std::vector<float>> vectors = KV_TRY(runtime::embed(port, texts));
    const size_t count = std::min(ids.size(), vectors.size());
    // A memory edited or rewritten by forgetting while the request ran has lost its vector and
    // holds another text now: the vector of the old text would make that text findable by
    // meaning again. It is stored only while the text is the one embedded; otherwise the
    // memory still lacks a vector, and a later run embeds what it holds now.
    auto store = base::lock(state.store);
    for (size_t i = 0; i < count; ++i) {
        auto now_text = store->memory_embed_text(ids[i]);
        if (!now_text || *now_text != texts[i]) continue;
        KV_TRY(store->put_memory_vector(ids[i], kEmbeddingModel, vectors[i]));
    }
    return found.size();
}

}  // namespace kv::engine
