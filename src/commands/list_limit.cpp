#include "commands/list_limit.h"

#include <fmt/format.h>

namespace kv::commands {

Status check_list_length(std::string_view what, size_t given) {
    if (given <= kMostListEntries) return ok();
    return fail(fmt::format("At most {} {} can be given at once; {} were given.", kMostListEntries,
                            what, given));
}

}  // namespace kv::commands
