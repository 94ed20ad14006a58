// The kovalune program as a child process on a machine of its own: an empty data folder and a
// private runtime folder, its log, its host journal, and a calls file through which a test
// sends it command calls (`--host-calls`).
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/temp_dir.h"
#include "support/thread_lines.h"

namespace kv::testing {

inline const std::string kProgram = (std::filesystem::path(KV_BUILD_DIR) / "kovalune").string();

struct Machine {
    TempDir dir;
    Machine() {
        namespace fs = std::filesystem;
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(calls()).flush();
    }
    std::filesystem::path data() const { return dir / "data/com.kovalune.desktop"; }
    std::filesystem::path journal() const { return dir / "journal.jsonl"; }
    std::filesystem::path calls() const { return dir / "calls.jsonl"; }
    std::map<std::string, std::optional<std::string>> env() const {
        // Its own configuration folder too: start-up may register the program as the handler
        // of its links in the user's mimeapps.list there.
        return {{"XDG_DATA_HOME", (dir / "data").string()},
                {"XDG_CONFIG_HOME", (dir / "config").string()},
                {"XDG_RUNTIME_DIR", (dir / "run").string()}};
    }
    std::unique_ptr<Child> launch(std::vector<std::string> args) const {
        args.insert(args.begin(), kProgram);
        return std::make_unique<Child>(args, env(), dir.path());
    }
    // The program headless, with a home folder of its own, its desktop calls appended to
    // journal() and its command calls read from calls().
    std::unique_ptr<Child> launch_headless() const {
        std::filesystem::create_directories(dir / "home");
        auto environment = env();
        environment["HOME"] = (dir / "home").string();
        return std::make_unique<Child>(
            std::vector<std::string>{kProgram, "--headless", "--host-journal", journal().string(),
                                     "--host-calls", calls().string()},
            environment, dir.path());
    }
    // Starts the program headless once and stops it (SIGTERM), so that the data folder holds
    // the database it makes, with its key, for a test to write rows into while it is stopped.
    // Empty when it started within 20 s and stopped within `stop_within` with status 0, else
    // what went wrong, with the program's output.
    std::string first_start(std::chrono::seconds stop_within) const {
        auto first = launch_headless();
        if (!eventually([&] { return running(); }, std::chrono::seconds(20)))
            return "it did not start: " + first->output();
        first->signal(SIGTERM);
        if (first->wait(stop_within) != 0) return "it did not stop cleanly: " + first->output();
        return "";
    }
    std::string log() const { return read_text(data() / "kovalune.log"); }
    // The lines of the log without their time: level and message.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            out.push_back(line.size() > 21 ? line.substr(21) : line);
        return out;
    }
    // The same without the lines of the capture loop and the memory engine: they write on
    // threads of their own, whenever their cycle or pass comes.
    std::vector<std::string> main_messages() const {
        auto out = messages();
        // "LEVEL " padded to six characters, then the message.
        std::erase_if(out, [](const std::string& l) {
            return l.size() > 6 && from_background_thread(std::string_view(l).substr(6));
        });
        return out;
    }
    std::vector<nlohmann::ordered_json> journal_of(std::string_view op) const {
        std::vector<nlohmann::ordered_json> out;
        std::istringstream in(read_text(journal()));
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::ordered_json::parse(line);
            // The notch placed and shown at start (its window, its events) is not what these
            // tests follow.
            if (j.value("window", "") == "notch") continue;
            std::string event = j.value("event", "");
            if (event == "pill-placed" || event == "notch-housing" || event == "pill-bar") continue;
            if (j["op"] == op) out.push_back(j);
        }
        return out;
    }
    // True once start-up has gone past the database (the listener of links is the last step).
    bool running() const {
        return std::filesystem::exists(data() / "memory.db") &&
               log().find("starting") != std::string::npos;
    }
    // Appends one command call for a program started with `--host-calls calls()`.
    void call(std::string_view command,
              const nlohmann::json& args = nlohmann::json::object()) const {
        std::ofstream(calls(), std::ios::app)
            << nlohmann::json{{"cmd", command}, {"args", args}}.dump() << "\n";
    }
};

}  // namespace kv::testing
