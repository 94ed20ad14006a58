#include "base/path_inside.h"

#include <system_error>

namespace kv::base {

namespace fs = std::filesystem;

bool path_inside(const fs::path& path, const fs::path& folder) {
    if (!path.is_absolute()) return false;
    // No lexical clean-up first: "shots/link/../x" is where the link's ".." leads, which only
    // the resolution of the links can tell.
    fs::path named = path;
    if (named.filename().empty()) named = named.parent_path();  // "a/b/" names "a/b"
    const fs::path last = named.filename();
    if (last.empty() || last == "." || last == "..") return false;
    std::error_code ec;
    const fs::path parent = fs::weakly_canonical(named.parent_path(), ec);
    if (ec) return false;
    fs::path root = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) return false;
    if (root.filename().empty()) root = root.parent_path();  // "shots/" is the folder "shots"
    const fs::path relative = (parent / last).lexically_relative(root);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}  // namespace kv::base
