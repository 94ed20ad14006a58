// The stand-in embedding server (tools/fake_llama_server as "llama-server") in the state's
// server folder, its model file already in place, so that ensure_embedding_server starts it
// without a download. The servers are stopped when the fixture ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/bundled_runtime.h"
#include "engine/engine_state.h"
#include "engine/model_catalogue.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"

namespace kv::testing {

class EmbeddingStandIn : public ::testing::Test {
  protected:
    EmbeddingStandIn() {
        state().resource_dir = llama_.dir().parent_path();
        setup_.start.poll = std::chrono::milliseconds(20);
        std::filesystem::create_directories(engine::models_dir(state()));
        write_text_file(engine::models_dir(state()) / std::string(engine::kEmbeddingModel),
                        "model");
    }
    ~EmbeddingStandIn() override { runtime::stop_servers(); }

    state::AppState& state() { return engine_.state(); }

    EngineState engine_;
    LlamaFolder llama_;
    engine::RuntimeSetup setup_ = engine::builtin_runtime_setup();
    engine::ScopedRuntimeSetup scoped_{setup_};
};

}  // namespace kv::testing
