// The memory embeddings job: each run gives a small batch of the newest memories that lack a
// vector their embedding from the local embedding server (bundled_runtime.h), so that search
// by meaning finds them. The Store's tables say what is left to do; the job keeps no state.
//
// Runs on the memory-engine thread. The Store lock is taken three times per run (the ids, the
// texts, the storing) and never held while the embedding server starts or the request runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "state/fwd.h"

namespace kv::engine {

// Embeds up to `limit` of the newest memories without a vector in one request (once none
// lacks one, as many organisation records without a vector) and answers the number of
// records found without a vector (0, with no server started, when nothing lacks one). The
// loop takes a count above 0 as a pass that did work and ends the pass on it, also when none
// of them could be stored (a memory edited or deleted meanwhile, a short answer): those are
// found again by a later run.
[[nodiscard]] Result<size_t> index_memories(state::AppState& state, uint32_t limit);

}  // namespace kv::engine
