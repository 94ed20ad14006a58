// What both fuzzers make of an input: the call the host reads from it, and the command row it
// runs: the one the call names or, for a name the table lacks, a row the text picks, so that
// every input reaches some command's reader.
#pragma once

#include <cstddef>
#include <string_view>

#include "bridge/command_table.h"
#include "shell/call_text.h"

namespace kv::fuzz {

inline const bridge::CommandRow& command_row_of(const shell::CallText& call,
                                                std::string_view text) {
    if (call.cmd)
        if (const bridge::CommandRow* row = bridge::find_command(*call.cmd)) return *row;
    const auto rows = bridge::command_rows();
    size_t pick = text.size();
    for (unsigned char c : text.substr(0, 64)) pick = pick * 31 + c;
    return rows[pick % rows.size()];
}

}  // namespace kv::fuzz
