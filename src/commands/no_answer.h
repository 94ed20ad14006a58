// What a command body returns when its call must stay unanswered on purpose: the process is
// being replaced (a restart, a restore), so no answer could reach the caller anyway. The
// bridge's entries (bridge/command_entry.h) send nothing for it.
#pragma once

namespace kv::commands {

struct NoAnswer {};

}  // namespace kv::commands
