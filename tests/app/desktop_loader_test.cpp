// Start-up's loading of the desktop module, on files that are not this program's module: none
// at all, a file that is no shared object, a shared object without the entry point. The real
// module is loaded by the program itself (tests/shell/desktop_program_test.cpp): only there
// are the symbols it takes from the program to be found.
#include "app/desktop_loader.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "shell/desktop/desktop_module.h"
#include "support/temp_dir.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The C library's own file, as this process loaded it: a shared object of another kind.
fs::path c_library() {
    Dl_info info{};
    EXPECT_NE(::dladdr(reinterpret_cast<void*>(&std::fopen), &info), 0);
    return info.dli_fname ? fs::path(info.dli_fname) : fs::path();
}

TEST(DesktopLoader, AFileThatIsNotTheModuleFailsNamingTheFileAndTheReason) {
    testing::TempDir dir;
    // Longer than an ELF header, so that the loader reads the header and finds it wrong.
    std::ofstream(dir / "text.so") << std::string(20, '-') << " not a shared object, only text "
                                   << std::string(40, '-') << "\n";
    struct Case {
        const char* what;
        fs::path module;
        const char* display;
        std::string error_start;  // empty: the error is exactly `reason`
        std::string reason;
    };
    const Case cases[] = {
        // No display: nothing is loaded, whatever the file.
        {"no display", dir / "missing.so", nullptr, "", std::string(shell::desktop::kNoDisplay)},
        {"empty display", c_library(), "", "", std::string(shell::desktop::kNoDisplay)},
        {"missing", dir / "missing.so", ":0",
         "cannot load the desktop module " + (dir / "missing.so").string() + ": ",
         "No such file or directory"},
        {"not an object", dir / "text.so", ":0",
         "cannot load the desktop module " + (dir / "text.so").string() + ": ",
         "invalid ELF header"},
        {"no entry point", c_library(), ":0",
         "cannot load the desktop module " + c_library().string() + ": ",
         "undefined symbol: kv_desktop_create_host"},
    };
    const shell::AppConfig config;
    for (const auto& c : cases) {
        auto host = load_desktop_host(config, c.module, c.display);
        ASSERT_FALSE(host) << c.what;
        if (c.error_start.empty()) {
            EXPECT_EQ(host.error(), c.reason) << c.what;
        } else {
            EXPECT_THAT(host.error(), StartsWith(c.error_start)) << c.what;
            EXPECT_THAT(host.error(), HasSubstr(c.reason)) << c.what;
            // The file once, not again in the loader's own words.
            EXPECT_EQ(host.error().find(c.module.string(), c.error_start.size()), std::string::npos)
                << host.error();
        }
    }
}

TEST(DesktopLoader, TheModuleRefusesAProgramOfAnotherVersion) {
    const shell::AppConfig config;
    std::string error;
    EXPECT_EQ(kv_desktop_create_host(&config, "0.0.1", &error), nullptr);
    EXPECT_EQ(error,
              "the desktop module is of version " KV_VERSION ", the program of version 0.0.1");
}

}  // namespace
}  // namespace kv::app
