// Which file extensions name documents the file index reads: documents, pictures and text
// kinds. A low file with no dependencies, so that capture can ask it about file names read
// from window titles without drawing in the indexer. Pure; any thread.
#pragma once

#include <string_view>

namespace kv::capture {

// `ext` is a lower-case extension without the dot ("pdf", "md", "png").
[[nodiscard]] bool is_indexable_extension(std::string_view ext);

}  // namespace kv::capture
