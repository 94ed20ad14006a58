// The program as a benchmark calls it through the dispatcher: a real encrypted Store filled by
// the benchmark (before the state takes it), the application with its windows on the headless
// host, and the asynchronous run time of four threads that the commands run on. Fails loudly
// (an exception out of the constructor), as a BenchStore does.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/app_windows.h"
#include "app/startup.h"
#include "bench_store.h"
#include "bridge/async_runtime.h"
#include "bridge/dispatcher.h"
#include "shell/headless/headless_host.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::bench {

struct DispatchProgram {
    BenchStore files;
    kv::shell::HeadlessHost host{kv::app::build_config()};
    kv::state::App app{host, kv::app::build_config(), {"kovalune"}, files.keyring};
    std::unique_ptr<kv::bridge::AsyncRuntime> runtime;
    std::shared_ptr<kv::state::AppState> state;

    // `fill` writes the benchmark's corpus into the Store before the state takes it.
    explicit DispatchProgram(const std::function<void(kv::store::Store&)>& fill) {
        fill(*files.store);
        state = std::make_shared<kv::state::AppState>(files.dir / "memory.db", std::nullopt,
                                                      std::move(*files.store),
                                                      kv::store::Settings::defaults());
        app.manage(state);
        kv::app::install_windows(app);
        auto started = kv::bridge::AsyncRuntime::start(4);
        if (!started) throw std::runtime_error(started.error());
        runtime = std::move(*started);
    }
    ~DispatchProgram() { runtime->shutdown(); }
    DispatchProgram(const DispatchProgram&) = delete;
    DispatchProgram& operator=(const DispatchProgram&) = delete;

    // The call's answer text, as it reaches the page ("error: ..." for a refused call).
    std::string call(const std::string& name, nlohmann::json args) {
        std::promise<std::string> answered;
        kv::shell::CommandCall call{
            name, std::move(args), "main", [&](kv::bridge::Answer answer) {
                answered.set_value(answer ? answer->text : "error: " + answer.error());
            }};
        (void)kv::bridge::invoke_dispatch(app, *runtime, call);
        return answered.get_future().get();
    }
};

}  // namespace kv::bench
