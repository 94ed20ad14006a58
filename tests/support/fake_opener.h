// A PATH whose xdg-open is the stand-in (tools/fake_xdg_open.cpp) that notes each call's
// arguments and exits with the given status, for the life of the object.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::testing {

class FakeOpener {
  public:
    explicit FakeOpener(int status = 0) {
        namespace fs = std::filesystem;
        fs::create_directories(dir_ / "bin");
        fs::create_symlink(fs::path(KV_BUILD_DIR) / "fake_xdg_open", dir_ / "bin" / "xdg-open");
        env_.set("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin")
            .set("FAKE_XDG_OPEN_LOG", (dir_ / "calls").string())
            .set("FAKE_XDG_OPEN_STATUS", std::to_string(status));
    }
    // Each call's argument list.
    [[nodiscard]] std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(dir_ / "calls");
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
        return out;
    }

  private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace kv::testing
