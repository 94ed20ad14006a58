#include "engine/ask_turn.h"

namespace kv::engine {

const json::Record<AskTurn>& AskTurn::json_record() {
    static const std::array fields{KV_JSON_FIELD(AskTurn, question),
                                   KV_JSON_FIELD(AskTurn, answer)};
    static const json::Record<AskTurn> record("AskTurn", fields);
    return record;
}

}  // namespace kv::engine
