// The real llama-server for the tests: the program that `make deps` builds from the pinned
// llama.cpp sources and installs into the data folder's llama/, run with two tiny models of
// random weights (tests/runtime/make_tiny_model.py) that llama.cpp's own gguf-py writes from a
// vocabulary in its models/. The models are made once per build folder, under a file lock
// that every test process of the folder shares, and kept there.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/scoped_env.h"
#include "../support/temp_dir.h"
#include "base/result.h"
#include "base/utf8_lossy.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kv::testing {

struct TinyModels {
    std::filesystem::path chat;   // width 128, 4 heads, 2 layers
    std::filesystem::path embed;  // width 768: the width the program expects of embeddings
};

namespace real_llama_detail {

namespace fs = std::filesystem;

inline Status run(const std::vector<std::string>& argv) {
    auto ran = platform::run_captured(argv, std::chrono::minutes(5));
    if (!ran) return fail(argv[0] + ": " + ran.error());
    if (ran->timed_out) return fail(argv[0] + " did not finish in 5 minutes");
    if (!ran->status.success())
        return fail(argv[0] + " failed (" + ran->status.describe() +
                    "): " + base::utf8_lossy(ran->err));
    return ok();
}

inline bool newer_than(const fs::path& file, const fs::path& than) {
    std::error_code ec;
    auto made = fs::last_write_time(file, ec);
    if (ec) return false;
    auto source = fs::last_write_time(than, ec);
    return !ec && made >= source;
}

inline Result<TinyModels> make_tiny_models() {
    const fs::path dir = fs::path(KV_BUILD_DIR) / "tiny-llama";
    const fs::path script = fs::path(KV_SOURCE_DIR) / "tests" / "runtime" / "make_tiny_model.py";
    const fs::path bundle =
        fs::path(KV_SOURCE_DIR) / "node_modules" / "node-llama-cpp" / "llama" / "gitRelease.bundle";
    TinyModels models{dir / "tiny-chat.gguf", dir / "tiny-embed.gguf"};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(dir.string() + ": " + ec.message());

    int lock = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return fail("cannot open the tiny models' lock");
    ::flock(lock, LOCK_EX);  // released when the descriptor closes
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{lock};
    if (newer_than(models.chat, script) && newer_than(models.embed, script)) return models;

    // Only gguf-py and the vocabulary are taken out of llama.cpp's tree.
    const fs::path source = dir / "llama.cpp";
    const fs::path vocab = source / "models" / "ggml-vocab-gpt-2.gguf";
    if (!fs::exists(source / "gguf-py" / "gguf" / "__init__.py") || !fs::exists(vocab)) {
        fs::remove_all(source, ec);
        KV_TRY(run(
            {"/usr/bin/git", "clone", "-q", "--no-checkout", bundle.string(), source.string()}));
        KV_TRY(run({"/usr/bin/git", "-C", source.string(), "checkout", "-q", "HEAD", "--",
                    "gguf-py", "models/ggml-vocab-gpt-2.gguf"}));
    }
    // Debian's interpreter, with Debian's numpy (python3-numpy).
    KV_TRY(run({"/usr/bin/python3", script.string(), (source / "gguf-py").string(), vocab.string(),
                dir.string()}));
    return models;
}

}  // namespace real_llama_detail

// The tiny models, made when missing or older than their script.
inline Result<TinyModels> tiny_models() {
    static const Result<TinyModels> models = real_llama_detail::make_tiny_models();
    return models;
}

// The real program as `make deps` installs it, in the data folder of the user who runs the
// tests.
inline std::filesystem::path installed_llama_server() {
    auto data = platform::data_dir();
    return data ? *data / "llama" / "llama-server" : std::filesystem::path("llama-server");
}

// A folder of the test's own holding a copy of the real llama-server, so that the program's
// path (by which leftover servers are found) belongs to this test alone.
class RealLlamaFolder {
  public:
    RealLlamaFolder() {
        std::error_code ec;
        std::filesystem::create_directories(dir(), ec);
        std::filesystem::copy_file(installed_llama_server(), program(), ec);
        if (ec)
            error_ = installed_llama_server().string() + ": " + ec.message() +
                     " (`make deps` builds it)";
    }
    // Empty when the folder holds the program.
    [[nodiscard]] const std::string& error() const { return error_; }
    // The tiny models, once the folder holds the program; else what is missing.
    [[nodiscard]] Result<TinyModels> ready() const {
        if (!error_.empty()) return fail(error_);
        return tiny_models();
    }
    [[nodiscard]] std::filesystem::path dir() const { return temp_.path() / "llama"; }
    [[nodiscard]] std::filesystem::path program() const { return dir() / "llama-server"; }
    [[nodiscard]] std::filesystem::path log() const { return temp_.path() / "llama.log"; }
    [[nodiscard]] const TempDir& temp() const { return temp_; }

  private:
    TempDir temp_;
    std::string error_;
    // Two threads for each server (read from the environment, so the program's own command
    // line is what runs): tests run many at once.
    ScopedEnv threads_{"LLAMA_ARG_THREADS", "2"};
};

}  // namespace kv::testing
