// The evaluation run of a second launch with "--ask QUESTION": the running copy answers the
// question through the Ask pipeline, with no conversation and nothing streamed, and writes the
// outcome into the data folder's "asks", one file per run named after the milliseconds since
// 1970 (".txt"):
//
//   Q: {question}\nSCOPE_FIXED: {true|false}\nA: {answer}\nSOURCES: {number of sources}\n
//   Q: {question}\nERROR: {sentence}\n
//
// "asks" is the user's alone (0700) and each file is written whole (0600, beside it first and
// then moved over it), since it holds an answer from the memory. A run counts as a foreground
// model call (state::ModelInUse). It runs on a thread of its own that passes the thread gate.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/ask_env.h"
#include "engine/ask_pipeline.h"

namespace kv::state {
class App;
struct AppState;
}  // namespace kv::state

namespace kv::app {

// The file's text for one run.
[[nodiscard]] std::string ask_eval_text(std::string_view question, const Result<engine::AskAnswer>& outcome);

// Answers the question and writes its file; errors creating the folder or writing the file
// are dropped, the log line "ask-eval: {chars} chars → {file}" (the question's length, never
// its words) is written anyway.
void ask_eval(state::AppState& state, const engine::AskEnv& env, const std::string& question);

// Starts the evaluation thread for the question after the first "--ask" of a second launch's
// arguments (nothing when it is the last one). A thread that cannot start is logged.
void start_ask_eval(state::App& app, const std::vector<std::string>& args);

}  // namespace kv::app
