// A child process for crash tests: it says "ready" once it is set up, then does its work and
// says what it has done, until the test kills it at a moment of its choosing.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "support/child.h"

namespace kv::testing {

// Starts the child and waits up to a minute for its "ready".
inline std::unique_ptr<Child> start_ready(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::optional<std::string>>& env,
    const std::filesystem::path& output_dir) {
    auto child = std::make_unique<Child>(argv, env, output_dir);
    EXPECT_TRUE(eventually([&] { return child->output().find("ready") != std::string::npos; },
                           std::chrono::seconds(60)))
        << child->output();
    return child;
}

// How long the child takes from now until its output holds `done` (at most two minutes): the
// span over which a test picks the moments to kill it.
inline std::chrono::milliseconds time_until(const Child& child, std::string_view done) {
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return child.output().find(done) != std::string::npos; },
                           std::chrono::seconds(120)))
        << child.output();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 began);
}

}  // namespace kv::testing
