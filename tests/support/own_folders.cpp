// Every test of this binary runs with HOME and the XDG folders in a folder of the run's own,
// made before the first test and removed after the last, so that no test (nor a program or
// server it starts) reads or writes the account's own data, settings or caches: a model
// test's request counts, a mimeapps.list, a keyring. A runner that gave the run a throw-away
// HOME of its own already (tests/run_with_keyring.sh and those built on it, whose keyring,
// display and sound server live in its folders) is left as it is; only variables that name
// the account's real folders, or none, are replaced. The one thing taken from the account's
// data folder: the llama-server and whisper-cli that `make deps` put there, copied (never
// linked, so that no test can write or run the account's own file) into the run's own data
// folder for the tests that run the real programs.
//
// It also marks the run: KV_TEST_SUITE names this build folder in the environment of every
// process the tests start, and a file "suite" in the run's folder holds it, so that the check
// after the suite (scripts/suite-watch.sh) can find a process still running or a folder left.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/server.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDataFolderName = "com.kovalune.desktop";

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// The account's home folder as the system knows it, whatever HOME says.
std::optional<fs::path> account_home() {
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_dir || !*entry->pw_dir) return std::nullopt;
    std::error_code ec;
    fs::path home = fs::weakly_canonical(entry->pw_dir, ec);
    if (ec || home == "/") return std::nullopt;
    return home;
}

bool inside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) p = path;
    auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), p.begin(), p.end());
    return end == folder.end();
}

class OwnFolders : public ::testing::Environment {
  public:
    void SetUp() override {
        ::setenv("KV_TEST_SUITE", KV_BUILD_DIR, 1);
        const auto home = account_home();
        auto names_account = [&](const std::optional<std::string>& value) {
            return !value || (home && inside(*value, *home));
        };
        const bool replace_home = names_account(env("HOME"));
        const char* xdg_homes[][2] = {{"XDG_DATA_HOME", "data"},
                                      {"XDG_CONFIG_HOME", "config"},
                                      {"XDG_CACHE_HOME", "cache"},
                                      {"XDG_STATE_HOME", "state"}};
        const auto runtime = env("XDG_RUNTIME_DIR");
        const bool replace_runtime = !runtime || runtime->starts_with("/run/user/");
        bool any = replace_home || replace_runtime;
        for (const auto& [name, sub] : xdg_homes) any = any || names_account(env(name));
        if (!any) return;

        std::string pattern = (fs::temp_directory_path() / "kv-test-home-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "the tests' own folder cannot be made: %s\n", pattern.c_str());
            std::abort();  // never run a test against the account's folders
        }
        root_ = pattern;
        if (std::FILE* mark = std::fopen((root_ / "suite").c_str(), "w")) {
            std::fprintf(mark, "%s\n", KV_BUILD_DIR);
            std::fclose(mark);
        }
        auto give = [&](const char* name, const char* sub) {
            fs::create_directories(root_ / sub);
            ::setenv(name, (root_ / sub).c_str(), 1);
        };
        // The programs `make deps` put in the account's data folder stay in reach, as copies:
        // the tests of the real llama-server and whisper-cli run them from there.
        std::optional<fs::path> account_data;
        if (replace_home || names_account(env("XDG_DATA_HOME"))) {
            if (auto data = env("XDG_DATA_HOME"); data && fs::path(*data).is_absolute())
                account_data = fs::path(*data) / kDataFolderName;
            else if (home)
                account_data = *home / ".local/share" / kDataFolderName;
        }
        if (replace_home) give("HOME", "home");
        for (const auto& [name, sub] : xdg_homes)
            if (replace_home || names_account(env(name))) give(name, sub);
        if (account_data) {
            for (const char* program : {"llama/llama-server", "whisper/whisper-cli"}) {
                std::error_code ec;
                const fs::path own = root_ / "data" / kDataFolderName / program;
                if (!fs::is_regular_file(*account_data / program, ec)) continue;
                fs::create_directories(own.parent_path(), ec);
                fs::copy_file(*account_data / program, own, ec);
            }
        }
        if (replace_runtime) {
            give("XDG_RUNTIME_DIR", "run");
            ::chmod((root_ / "run").c_str(), 0700);
        }
    }

    void TearDown() override {
        // A model server a test left in its slot ends here at the latest, before its folders go.
        kv::runtime::stop_servers();
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }

  private:
    fs::path root_;
};

[[maybe_unused]] ::testing::Environment* const own_folders =
    ::testing::AddGlobalTestEnvironment(new OwnFolders);

}  // namespace
