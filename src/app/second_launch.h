// What the running copy does with a second launch's command line: it brings its main window
// to the front, opens the page named after "--page" and answers the question after "--ask"
// into an evaluation file (app/ask_eval.h). Runs on the main thread and returns at once.
#pragma once

#include <string>
#include <vector>

#include "state/fwd.h"

namespace kv::app {

// `args` is the new process's whole argument list (its path first); `cwd` is not used.
void on_second_instance(state::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace kv::app
