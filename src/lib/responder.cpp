#include "lib/responder.h"

#include <fmt/format.h>

#include <exception>

#include "lib/log.h"

namespace kv::lib {

void Responder::answer(Answer answer) {
    auto reply = std::exchange(reply_, nullptr);
    if (!reply) return;
    // The host delivers the answer; a failure there must not take the worker down with it.
    try {
        reply(std::move(answer));
    } catch (const std::exception& e) {
        KV_ERROR(log::kRootTarget, "command {}: the answer could not be delivered: {}", command_,
                 e.what());
    } catch (...) {
        KV_ERROR(log::kRootTarget, "command {}: the answer could not be delivered", command_);
    }
}

void Responder::dropped() {
    if (reply_) answer(fail(fmt::format("The call {} ended before it was answered", command_)));
}

}  // namespace kv::lib
