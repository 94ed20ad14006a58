#include "runtime/events.h"

namespace kv::runtime {

json::OrderedValue ask_token_payload(uint64_t request_id, std::string_view piece) {
    return json::OrderedValue{{"id", request_id}, {"token", piece}};
}

void emit_ask_token(const EmitFn& emit, uint64_t request_id, std::string_view piece) {
    if (!emit) return;
    (void)emit("ask-token", ask_token_payload(request_id, piece));
}

}  // namespace kv::runtime
