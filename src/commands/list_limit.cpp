#include "commands/list_limit.h"

#include <fmt/format.h>

namespace kv::commands {

Status check_list_length(std::string_view what, size_t given, size_t most) {
    if (given <= most) return ok();
    return fail(
        fmt::format("At most {} {} can be given at once; {} were given.", most, what, given));
}

}  // namespace kv::commands
