// The bundled runtime played by the stand-in llama-server for one state: the stand-in's folder
// as the state's resource folder (its program there as "llama-server"), the small chat model's
// file in place (no download), and that engine and model chosen in the Settings.
#pragma once

#include <filesystem>
#include <string>

#include "base/lock.h"
#include "engine/bundled_runtime.h"
#include "engine/model_catalogue.h"
#include "runtime/stand_ins.h"
#include "state/app_state.h"

namespace kv::testing {

inline void use_stand_in_runtime(state::AppState& state, const LlamaFolder& llama) {
    state.resource_dir = llama.dir().parent_path();
    std::filesystem::create_directories(engine::models_dir(state));
    write_text_file(engine::models_dir(state) / std::string(engine::kSmallChatModel), "model");
    auto settings = base::lock(state.settings);
    settings->engine = "quobel";
    settings->model = std::string(engine::kSmallChatModel);
}

}  // namespace kv::testing
