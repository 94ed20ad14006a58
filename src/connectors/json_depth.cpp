#include "connectors/json_depth.h"

#include <fmt/format.h>

namespace kv::connectors {

Status check_json_depth(std::string_view text) {
    size_t depth = 0;
    size_t line = 1;
    size_t column = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth >= kJsonDepthLimit)
                return fail(
                    fmt::format("recursion limit exceeded at line {} column {}", line, column));
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return ok();
}

}  // namespace kv::connectors
