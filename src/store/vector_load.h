// The load of an in-memory vector index from its table: `select` reads (id, vector blob) rows;
// a vector whose length the index does not take is left out.
#pragma once

#include <string_view>

#include "base/result.h"
#include "store/db.h"
#include "store/vector_index.h"

namespace kv::store {

[[nodiscard]] Result<VectorIndex> load_vector_index(Connection& db, std::string_view select);

}  // namespace kv::store
