// The readers of a command call, under libFuzzer: the call reader both hosts use (a line of the
// headless host's calls file, a page's message to the desktop host), the desktop host's page
// call reader, and then the argument reader of the command the call names (or, for a name the
// table lacks, of a row the text picks), as a call that reaches the dispatcher is read. Nothing
// runs a command. Any input must come back: no crash, no sanitizer report, no exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_call.h"
#include "shell/desktop/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kv::shell::CallText call = kv::shell::read_call_text(text);
    (void)kv::shell::desktop::read_call(text);
    if (!call.args) return 0;
    const kv::bridge::CommandRow& row = kv::fuzz::command_row_of(call, text);
    (void)row.read_args(*call.args, row.name);
    // What a host records of the call: its arguments written back out.
    (void)call.args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
