// The event that carries one streamed piece of an answer to the windows. The shell's event
// emission is handed in as a function, so the runtime needs nothing of the shell.
// Called on the thread of the streaming call, once per piece, in arrival order.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "json/lookup.h"

namespace kv::runtime {

// Emits one event to every window: its name and its JSON payload, whose members keep their
// order (a record's keys go out in its own order).
using EmitFn = std::function<Status(std::string_view event, const json::OrderedValue& payload)>;

// {"id": request id, "token": piece}
[[nodiscard]] json::OrderedValue ask_token_payload(uint64_t request_id, std::string_view piece);

// Emits "ask-token"; a failure to emit is ignored and the call goes on.
void emit_ask_token(const EmitFn& emit, uint64_t request_id, std::string_view piece);

}  // namespace kv::runtime
