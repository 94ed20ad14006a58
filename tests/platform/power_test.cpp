#include "platform/power.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace kv::platform {
namespace {

TEST(Power, AcLineFromPowerSupplies) {
    struct Supply {
        const char* name;
        const char* type;
        const char* online;  // or the battery's status
    };
    struct Case {
        std::vector<Supply> supplies;
        AcLine line;
    };
    const Case cases[] = {
        {{{"AC", "Mains", "1"}, {"BAT0", "Battery", "Charging"}}, AcLine::Online},
        {{{"AC", "Mains", "0"}, {"BAT0", "Battery", "Discharging"}}, AcLine::Offline},
        {{{"AC", "Mains", "0"}}, AcLine::Offline},
        {{{"ADP1", "Mains", "0"}, {"USB-C", "Mains", "1"}}, AcLine::Online},
        {{{"BAT0", "Battery", "Discharging"}}, AcLine::Offline},
        {{{"BAT0", "Battery", "Full"}}, AcLine::Unknown},
        {{}, AcLine::Unknown},  // a desktop or a virtual machine
    };
    for (const Case& c : cases) {
        testing::TempDir root;
        for (const Supply& s : c.supplies) {
            auto dir = root / s.name;
            std::filesystem::create_directories(dir);
            std::ofstream(dir / "type") << s.type << "\n";
            std::ofstream(dir / (std::string_view(s.type) == "Mains" ? "online" : "status"))
                << s.online << "\n";
        }
        EXPECT_EQ(ac_line_status(root.path()), c.line) << c.supplies.size();
    }
    EXPECT_EQ(ac_line_status("/no/such/folder"), AcLine::Unknown);
}

}  // namespace
}  // namespace kv::platform
