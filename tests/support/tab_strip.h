// A window of another program for the notch's display tests to lie under the notch: the
// tools' kv_x11_window titled "Tab strip" at 900x400+510+0, which notes each click it gets, one
// "x y" line each, in the file `clicks`. Started and waited for until it shows.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process.h"
#include "support/x_probe.h"

namespace kv::testing {

// The whole text of a file ("" when there is none).
inline std::string text_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct TabStrip {
    platform::Child child;  // killed when dropped while it still runs
    ::Window id = 0;
};

// Starts the window with the further options in `extra` (a background colour, no frame), its
// files in `dir`, and answers it once the probe sees it mapped.
inline Result<TabStrip> start_tab_strip(XProbe& x, const std::filesystem::path& dir,
                                        const std::filesystem::path& clicks,
                                        const std::vector<std::string>& extra = {}) {
    const std::filesystem::path ready = dir / "below-ready";
    platform::SpawnOptions options;
    options.argv = {std::string(KV_BUILD_DIR) + "/kv_x11_window",
                    ready.string(),
                    "Tab strip",
                    "tabs",
                    "Tabs",
                    "--geometry=900x400+510+0"};
    options.argv.insert(options.argv.end(), extra.begin(), extra.end());
    options.argv.push_back("--clicks=" + clicks.string());
    auto child = platform::spawn(options);
    if (!child) return fail(child.error());
    if (!eventually([&] { return !text_of(ready).empty(); }, std::chrono::seconds(15)))
        return fail("the tab strip did not say its window");
    const ::Window id = std::stoul(text_of(ready));
    if (!eventually([&] { return x.viewable(id); }))
        return fail("the tab strip's window did not show");
    return TabStrip{std::move(*child), id};
}

}  // namespace kv::testing
