#include "bridge/responder.h"

#include <fmt/format.h>

#include <exception>

#include "base/log.h"

namespace kv::bridge {

void Responder::answer(Answer answer) {
    auto reply = std::exchange(reply_, nullptr);
    if (!reply) return;
    // The host delivers the answer; a failure there must not take the worker down with it.
    try {
        reply(std::move(answer));
    } catch (const std::exception& e) {
        KV_ERROR(base::log::kRootTarget, "command {}: the answer could not be delivered: {}",
                 command_, e.what());
    } catch (...) {
        KV_ERROR(base::log::kRootTarget, "command {}: the answer could not be delivered", command_);
    }
}

void Responder::dropped() {
    if (reply_) answer(fail(fmt::format("The call {} ended before it was answered", command_)));
}

}  // namespace kv::bridge
