// Which files of the chosen folders are documents: the document, picture and text kinds by
// extension, the extension-less text names, the folders the walk skips, the names that are
// never read (secrets, build artefacts) and the size limits. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::files {

inline constexpr uint64_t kTextSizeLimit = 3'145'728;       // 3 MiB
inline constexpr uint64_t kDocumentSizeLimit = 26'214'400;  // 25 MiB

enum class Kind { Document, Picture, Text };

// The lower-case extension of a file name: the part after its last full stop; none when the
// name has no full stop or only a leading one (.gitignore).
[[nodiscard]] std::optional<std::string> extension_of(std::string_view name);
// The kind of a lower-case extension, none when it is not indexed.
[[nodiscard]] std::optional<Kind> kind_of_extension(std::string_view ext);
[[nodiscard]] bool is_indexable_extension(std::string_view ext);
// One of the ten extension-less text names ("readme", "makefile" ...), given in lower case.
[[nodiscard]] bool is_text_name(std::string_view lower_name);
// The 30 folder names the walk leaves out with everything below them (compared exactly).
[[nodiscard]] bool is_skipped_folder(std::string_view name);
// A lower-case file name that holds a secret-file fragment or ends like a build artefact.
[[nodiscard]] bool is_never_read(std::string_view lower_name);
// The size limit of a candidate of this lower-case name: none when it is no document at all.
[[nodiscard]] std::optional<uint64_t> size_limit(std::string_view lower_name);
// The extensions that scan import takes: pdf and the six picture kinds.
[[nodiscard]] bool is_scan_file(std::string_view path);

}  // namespace kv::files
