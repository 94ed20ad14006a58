#include "app/status.h"

#include "platform/paths.h"

namespace kv::app {

Result<std::filesystem::path> home_data_dir() {
    return platform::data_dir();
}

}  // namespace kv::app
