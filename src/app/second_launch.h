// What the running copy does with a second launch's command line: it brings its main window
// to the front, opens the page named after "--page" and answers the question after "--ask"
// into an evaluation file (app/ask_eval.h). Runs on the main thread and returns at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "state/fwd.h"

namespace kv::app {

class LaunchReply;

// `args` is the new process's whole argument list (its path first); `cwd` is not used. `reply`,
// when given, is the launch's connection: an evaluation run says there where its file goes
// and sends its text once written.
void on_second_instance(state::App& app, const std::vector<std::string>& args,
                        const std::string& cwd, std::shared_ptr<LaunchReply> reply = nullptr);

}  // namespace kv::app
