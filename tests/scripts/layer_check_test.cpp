// The include-direction check (scripts/check-layers.sh) run as `make test` runs it, on small
// trees of its own: what it refuses, what it lets through, and how it names the fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/child.h"
#include "support/temp_dir.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

struct CheckRun {
    int status = -1;
    std::string output;
};

class LayerCheck : public ::testing::Test {
  protected:
    void write(const std::string& relative, const std::string& text) {
        const fs::path path = dir_.path() / "src" / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    CheckRun check(const std::string& table) {
        std::ofstream(dir_.path() / "layers.txt") << table;
        Child child({"/bin/bash", std::string(KV_SOURCE_DIR) + "/scripts/check-layers.sh",
                     (dir_.path() / "src").string(), (dir_.path() / "layers.txt").string()},
                    {}, dir_.path());
        auto status = child.wait(std::chrono::seconds(60));
        return {status.value_or(-1), child.output()};
    }

    TempDir dir_;
};

constexpr const char* kTable =
    "# lowest first\n"
    "base\n"
    "store shell/host.h\n"
    "app shell  # the rest of shell\n";

TEST_F(LayerCheck, DownwardAndSameFloorIncludesPass) {
    write("base/clock.h", "#pragma once\n");
    write("store/store.h",
          "#include \"base/clock.h\"\n#include \"shell/host.h\"\n#include <vector>\n");
    write("shell/host.h", "#include \"store/store.h\"\n");
    write("app/start.cpp",
          "#include \"store/store.h\"\n#include \"shell/gtk.h\"\n#include \"local.h\"\n");
    write("shell/gtk.h", "#include \"shell/host.h\"\n");
    const CheckRun run = check(kTable);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
}

TEST_F(LayerCheck, AnUpwardIncludeIsNamedWithItsRule) {
    write("base/clock.h", "#pragma once\n");
    write("store/store.h", "  #  include \"app/start.h\"  // drives a window\n");
    write("app/start.h", "#include \"base/clock.h\"\n");
    // The longest name decides: shell/host.h stands on the store's floor, the rest of shell
    // on the application's.
    write("shell/host.h", "#include \"shell/gtk.h\"\n");
    write("shell/gtk.h", "#pragma once\n");
    const CheckRun run = check(kTable);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "src/shell/host.h: includes \"shell/gtk.h\": shell/host.h (floor 2) may not include "
              "shell (floor 3)\n"
              "src/store/store.h: includes \"app/start.h\": store (floor 2) may not include app "
              "(floor 3)\n");
}

TEST_F(LayerCheck, AFileOnNoFloorFails) {
    write("base/clock.h", "#pragma once\n");
    write("tools/probe.cpp", "#include \"base/clock.h\"\n");
    const CheckRun run = check(kTable);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "src/tools/probe.cpp: not placed on any floor of layers.txt\n");
}

TEST_F(LayerCheck, AForwardDeclarationOfAHigherFloorsNamespaceFails) {
    // A lower floor that names a type of a higher one depends on it as surely as an include.
    write("base/gate.h",
          "#pragma once\n"
          "namespace kv::app {\n"
          "struct AppState;\n"
          "class Window;  // shown by the gate\n"
          "}  // namespace kv::app\n"
          "namespace kv::base {\n"
          "struct Gate;\n"
          "}\n");
    write("store/store.h",
          "namespace kv::app { struct AppState; }\nnamespace kv::base { struct Gate; }\n");
    // Declarations of its own floor, of a lower one, and definitions are no forward declarations
    // of a higher floor.
    write("app/start.h",
          "namespace kv::store {\nclass Store;\n}\n"
          "namespace kv::app {\nstruct AppState {\n    int n;\n};\n}\n");
    const CheckRun run = check(kTable);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.output,
        "src/base/gate.h: declares kv::app::AppState: base (floor 1) may not name app (floor 3)\n"
        "src/base/gate.h: declares kv::app::Window: base (floor 1) may not name app (floor 3)\n"
        "src/store/store.h: declares kv::app::AppState: store (floor 2) may not name app "
        "(floor 3)\n");
}

TEST_F(LayerCheck, ANameWithItsOwnListIncludesOnlyWhatItLists) {
    write("base/clock.h", "#pragma once\n");
    write("store/store.h", "#pragma once\n");
    write("shell/host.h", "#include \"base/clock.h\"\n");
    write("gtk/window.cpp",
          "#include \"gtk/window.h\"\n#include \"shell/host.h\"\n#include \"base/clock.h\"\n"
          "#include \"store/store.h\"\n#include \"app/start.h\"\n");
    write("gtk/window.h", "#pragma once\n");
    write("app/start.h", "#pragma once\n");
    const CheckRun run = check("base\nstore shell/host.h\napp\ngtk=base,shell/host.h\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.output,
        "src/gtk/window.cpp: includes \"store/store.h\": gtk may include only base, shell/host.h\n"
        "src/gtk/window.cpp: includes \"app/start.h\": gtk may include only base, shell/host.h\n");
}

}  // namespace
}  // namespace kv::testing
