#include <fstream>
#include <string>

#include "platform/power.h"

namespace kv::platform {
namespace {

std::string read_word(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

}  // namespace

AcLine ac_line_status(const std::filesystem::path& root) {
    std::error_code ec;
    bool mains_seen = false, mains_online = false, discharging = false;
    for (const auto& supply : std::filesystem::directory_iterator(root, ec)) {
        std::string type = read_word(supply.path() / "type");
        if (type == "Mains") {
            mains_seen = true;
            mains_online = mains_online || read_word(supply.path() / "online") == "1";
        } else if (type == "Battery") {
            discharging = discharging || read_word(supply.path() / "status") == "Discharging";
        }
    }
    if (mains_online) return AcLine::Online;
    if (mains_seen || discharging) return AcLine::Offline;
    return AcLine::Unknown;
}

}  // namespace kv::platform
