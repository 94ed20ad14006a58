#include "commands/argument_records.h"

namespace kv::commands {

const json::Record<MemoryEdit>& MemoryEdit::json_record() {
    static const std::array fields{
        KV_JSON_FIELD(MemoryEdit, title),    KV_JSON_FIELD(MemoryEdit, summary),
        KV_JSON_FIELD(MemoryEdit, people),   KV_JSON_FIELD(MemoryEdit, organizations),
        KV_JSON_FIELD(MemoryEdit, projects), KV_JSON_FIELD(MemoryEdit, decisions),
    };
    static const json::Record<MemoryEdit> record("MemoryEdit", fields);
    return record;
}

}  // namespace kv::commands
