// The folder walk of the document index: every chosen folder depth first, in the order the
// system lists each folder, without following links below a chosen folder, leaving out hidden
// entries, the skipped folder names and the program's own data folder with all below them,
// and keeping the regular files that are documents within their size limits. What cannot be
// read is passed over. Stateless apart from the walk itself; any thread, no lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/candidate.h"

namespace kv::files {

// One entry of the walk after its filter: a folder is followed by its contents.
struct WalkEntry {
    std::filesystem::path path;
    bool folder = false;
    bool regular = false;
};

// Yields the walk's entries one by one; folders in `excluded` (compared as given, after the
// walk's own joining of names) are left out with their contents.
class DirEntries {
  public:
    DirEntries(std::vector<std::filesystem::path> folders,
               std::vector<std::filesystem::path> excluded);
    [[nodiscard]] std::optional<WalkEntry> next();

  private:
    struct Open {
        std::filesystem::directory_iterator at;
    };
    [[nodiscard]] bool kept(const std::filesystem::path& path, bool folder) const;

    std::vector<std::filesystem::path> roots_;
    size_t next_root_ = 0;
    std::vector<std::filesystem::path> excluded_;
    std::vector<Open> open_;
};

// The candidates of the walk over `folders`, in walk order.
[[nodiscard]] std::vector<Candidate> list_candidates(
    const std::vector<std::string>& folders,
    const std::vector<std::filesystem::path>& excluded = {});

// The file's name as text (invalid UTF-8 replaced), empty when the path has none.
[[nodiscard]] std::string display_name(const std::filesystem::path& path);

}  // namespace kv::files
