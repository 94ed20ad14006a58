// The answer channel of one command call, used exactly once.
//
// A `Responder` owns the host's reply function of a call. `answer` hands the result to the host
// and empties the channel; a second `answer` finds it empty and does nothing. `release` empties
// it without answering, for the one call that deliberately gets no answer (`restart_app`: the
// program is starting again). A responder that is destroyed while it still holds the channel
// (a task dropped unrun at shutdown, a body that escaped by a path nobody planned) answers
// with "The call {} ended before it was answered", so no call waits for an answer that never
// comes.
//
// Move-only. Any thread; a responder belongs to one thread at a time (the dispatcher, then the
// task it was moved into), so it takes no lock.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/result.h"
#include "shell/host/host.h"

namespace kv::bridge {

// The answer of one call: the result's JSON text, or the error sentence.
using Answer = Result<shell::JsonText>;

class Responder {
  public:
    Responder() = default;
    Responder(std::string command, std::function<void(Answer)> reply)
        : command_(std::move(command)), reply_(std::move(reply)) {}
    Responder(Responder&& other) noexcept
        : command_(std::move(other.command_)), reply_(std::exchange(other.reply_, nullptr)) {}
    Responder& operator=(Responder&& other) noexcept {
        if (this != &other) {
            dropped();
            command_ = std::move(other.command_);
            reply_ = std::exchange(other.reply_, nullptr);
        }
        return *this;
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder() { dropped(); }

    // True while the call still waits for its answer.
    [[nodiscard]] bool pending() const { return static_cast<bool>(reply_); }

    void answer(Answer answer);
    void release() { reply_ = nullptr; }

  private:
    void dropped();

    std::string command_;
    std::function<void(Answer)> reply_;
};

}  // namespace kv::bridge
