// A desktop host on a thread of its own, for programs whose main thread is taken by something
// else (the test runner, the benchmark runner). The first `start` makes the process's one GTK
// thread; every later host is made, run and destroyed on it, one at a time, as WebKit needs.
//
// `start` and `stop` are called from one controlling thread; everything else goes through the
// host, as from any other thread.
#pragma once

#include <functional>
#include <memory>

#include "shell/desktop/gtk_host.h"

namespace kv::shell::desktop {

class GtkHostThread {
  public:
    static GtkHostThread& instance();

    // Builds a host from `config` on the GTK thread, runs `on_ready` there when its loop is
    // ready, and answers the host once it runs. Fails when a host runs already or the host
    // cannot be built.
    [[nodiscard]] Result<GtkHost*> start(const AppConfig& config,
                                         std::function<void(const RunEvent&)> on_run_event = {});
    // Asks the loop to end (when it has not ended by itself), waits until the host is gone,
    // and answers the loop's exit code.
    int stop();

    struct State;

  private:
    GtkHostThread();
    std::shared_ptr<State> state_;
};

}  // namespace kv::shell::desktop
