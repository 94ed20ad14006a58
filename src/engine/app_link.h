// The application handle as a thread of the jobs holds it when that thread may outlive the
// event loop (a meeting being transcribed when the user quits): events and notch messages go
// out only while the loop runs. Made on a thread that holds the handle (a command task, the
// memory engine's pass), then moved into the new thread.
//
// Each send enters the application handle's link gate (base/thread_gate.h) for the send
// alone, so the end of the loop, and the handle as it goes, wait for a send under way and no
// send starts afterwards; the state is held only weakly, for the same moment.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_gate.h"
#include "platform/keyring.h"
#include "state/fwd.h"

namespace kv::engine {

class AppLink {
  public:
    explicit AppLink(state::App& app);

    // To every window, with a null payload.
    void emit(std::string_view event) const;
    // A message on the notch pill (the application's window behaviours).
    void notch(std::string_view kind, std::string_view title,
               const std::vector<std::string>& lines) const;
    // The application's keyring (the program's secrets: cloud keys for a model call); it
    // outlives the loop.
    [[nodiscard]] platform::Keyring& keyring() const { return *keyring_; }

  private:
    template <class F>
    void send(F&& f) const;

    state::App* app_;
    std::weak_ptr<state::AppState> state_;
    std::shared_ptr<base::ThreadGate> gate_;
    platform::Keyring* keyring_;
};

}  // namespace kv::engine
