#include "platform/paths.h"

#include <cstdlib>

namespace kv::platform {

Result<std::filesystem::path> data_dir() {
    namespace fs = std::filesystem;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg) / kAppIdentifier;
    if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute())
        return fs::path(home) / ".local" / "share" / kAppIdentifier;
    return fail("cannot find the data folder: neither XDG_DATA_HOME nor HOME is set");
}

}  // namespace kv::platform
