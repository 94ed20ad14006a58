// Streamed model calls: answers that the user watches while they are written (questions,
// questions about the screen, entity profiles, briefings and recaps).
//
// `stream_chat` sends one system text and one user text to the destination of its target,
// asks for a streamed answer, hands every text piece to the token callback as soon as its
// line has been read, and returns the whole answer or one error text. A failed call is never
// moved to another destination, and nothing is retried on the remote routes; the local route
// asks once more with a shorter prompt when the model's context window cut the answer.
//
// Every route needs its end marker ("[DONE]", "message_stop", or "done": true): a stream
// that ends without it broke off, and its partial answer is an error, not a finished answer.
//
// Blocking, on the caller's thread; `on_token` runs on that thread between two reads of the
// stream and cannot stop the call. No lock is held while the call waits on the network; the
// request log and the served-model slot take their own locks briefly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime/target.h"

namespace kv::runtime {

// Called with every text piece of an answer, in arrival order; may be empty (no callback).
using TokenFn = std::function<void(std::string_view piece)>;

// The answer of the local chat server and the last finish reason it reported.
struct LocalAnswer {
    std::string text;
    std::string finish_reason;
};

[[nodiscard]] Result<std::string> stream_chat(const ModelTarget& target, std::string_view system,
                                              std::string_view user, uint32_t max_tokens,
                                              const TokenFn& on_token);

// The local route: one streamed request to http://127.0.0.1:{port}/v1/chat/completions with
// the user text shortened to `prompt_budget` characters, sent once more shortened to 4,200
// when the server answers status 400.
[[nodiscard]] Result<LocalAnswer> stream_local_chat(uint16_t port, std::string_view system,
                                                    std::string_view user, uint32_t max_tokens,
                                                    size_t prompt_budget, const TokenFn& on_token);

// Whether a local answer cut by the context window ("length") is kept as it stands: it has
// at least 200 characters and ends (before trailing white space) in . ! ? ) or ].
[[nodiscard]] bool keeps_cut_answer(std::string_view answer);

}  // namespace kv::runtime
