// A program around the dispatcher for tests: the headless host with its loop running on a
// thread of its own (standing in for the main thread), the application handle, and the async
// run time. `call` delivers a command as the front end would and hands back its answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app_windows.h"
#include "app/startup.h"
#include "bridge/async_runtime.h"
#include "bridge/dispatcher.h"
#include "platform/memory_keyring.h"
#include "shell/headless/headless_host.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/settings.h"
#include "support/temp_dir.h"

namespace kv::testing {

// "ok: {json}" for a success (the answer's text as the command wrote it), "error: {text}" for a
// failure: one text to compare in tables.
inline std::string answer_text(const bridge::Answer& answer) {
    return answer ? "ok: " + answer->text : "error: " + answer.error();
}

class CommandCaller {
  public:
    // The application's keyring is the caller's in-memory one unless another is given (the
    // desktop's Secret Service, for the Keyring suites); the database key stays in memory.
    explicit CommandCaller(size_t workers = 2, platform::Keyring* app_keyring = nullptr)
        : host_(app::build_config()),
          app_(host_, app::build_config(), {"kovalune"}, app_keyring ? *app_keyring : keyring_) {
        app::install_windows(app_);
        auto runtime = bridge::AsyncRuntime::start(workers);
        EXPECT_TRUE(runtime) << runtime.error();
        runtime_ = std::move(*runtime);
        host_.set_command_handler(bridge::command_handler(app_, *runtime_));
        loop_ = std::thread([this] { exit_code_ = host_.run([](const shell::RunEvent&) {}); });
    }
    ~CommandCaller() {
        host_.request_exit(std::nullopt);
        if (loop_.joinable()) loop_.join();
        runtime_->shutdown();
    }

    // Registers a shared state over a fresh encrypted database (keyed from an in-memory
    // keyring) with the given Settings; answers it.
    state::AppState& manage_state(store::Settings settings = store::Settings::defaults()) {
        auto store = store::Store::open(data_.path(), keyring_);
        EXPECT_TRUE(store) << store.error();
        auto state = std::make_shared<state::AppState>(data_ / "memory.db", std::nullopt,
                                                       std::move(*store), std::move(settings));
        app_.manage(state);
        return *state;
    }

    shell::HeadlessHost& host() { return host_; }
    state::App& app() { return app_; }
    bridge::AsyncRuntime& runtime() { return *runtime_; }
    platform::MemoryKeyring& memory_keyring() { return keyring_; }
    // The payloads of the event sent to every window so far, oldest first.
    std::vector<shell::Payload> emitted(std::string_view event) const {
        std::vector<shell::Payload> out;
        for (const auto& e : host_.calls_of("emit"))
            if (e["event"] == event) out.push_back(e["payload"]);
        return out;
    }
    std::filesystem::path data_dir() const { return data_.path(); }

    // Delivers the call through the host's loop; the future holds its answer.
    std::future<bridge::Answer> send(std::string name,
                                     nlohmann::json args = nlohmann::json::object()) {
        auto promise = std::make_shared<std::promise<bridge::Answer>>();
        auto answer = promise->get_future();
        host_.call_command(
            shell::CommandCall{std::move(name), std::move(args), "main",
                               [promise](bridge::Answer a) { promise->set_value(std::move(a)); }});
        return answer;
    }

    // The answer, as `answer_text` writes it, or "(no answer)" when none came in time.
    std::string call(std::string name, nlohmann::json args = nlohmann::json::object(),
                     std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        auto answer = send(std::move(name), std::move(args));
        if (answer.wait_for(wait) != std::future_status::ready) return "(no answer)";
        try {
            return answer_text(answer.get());
        } catch (const std::future_error&) {
            return "(no answer)";  // the answer channel was let go unanswered
        }
    }

    // Waits for the loop to end (after an exit or restart request) and answers its exit code.
    int wait_for_loop_end() {
        if (loop_.joinable()) loop_.join();
        return exit_code_;
    }

  private:
    TempDir data_;
    platform::MemoryKeyring keyring_;
    shell::HeadlessHost host_;
    state::App app_;
    std::unique_ptr<bridge::AsyncRuntime> runtime_;
    std::thread loop_;
    int exit_code_ = -1;
};

}  // namespace kv::testing
