// What the Ask pipeline reaches outside the store: the clock, the engine choice and the
// restart of the bundled runtime, the query embedding, and the two libraries it searches
// beside the memories (the documents of this computer, the organisation's shared records).
//
// One record of functions, so that a test or a benchmark puts its own clock, target or
// query vector in place. `ask_env` gives the program's: base::now_ms, model_target and
// ensure_bundled_runtime for "ask", embed_query, the file index's search and chunk texts, and
// the organisation memory's search.
//
// The functions run on the pipeline's thread with no lock held; the program's hold the state
// and the keyring by reference, so the caller keeps both alive for the run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime/target.h"
#include "state/fwd.h"
#include "store/knowledge_records.h"
#include "vault/vault.h"

namespace kv::engine {

using QueryVector = std::optional<std::vector<float>>;

struct AskEnv {
    // Milliseconds since 1970, 0 before it.
    std::function<int64_t()> now;
    // Where the question goes for the Settings `model`, or the sentence why nowhere.
    std::function<Result<runtime::ModelTarget>(std::string_view model)> target;
    // Starts the bundled runtime again after it stopped: its port, none when it is ready without
    // a chat server of its own, or the sentence why not.
    std::function<Result<std::optional<uint16_t>>(std::string_view model)> restart;
    // The embedding of a search text, none when embeddings are unavailable.
    std::function<QueryVector(std::string_view text)> embed;
    // Documents, best first (query words, vector, limit); takes the Store lock itself.
    std::function<Result<std::vector<store::FileHit>>(std::string_view, const QueryVector&,
                                                      uint32_t)>
        search_files;
    // The text of a document chunk cut to so many characters; takes the Store lock itself.
    std::function<Result<std::string>(int64_t chunk_id, size_t chars)> chunk_text;
    // The organisation's records, best first; takes the Store lock itself.
    std::function<Result<std::vector<store::OrgMemory>>(std::string_view, const QueryVector&,
                                                        uint32_t)>
        search_org_memory;
};

[[nodiscard]] AskEnv ask_env(state::AppState& state, vault::Vault& vault);

}  // namespace kv::engine
