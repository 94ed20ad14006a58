#include "engine/sent_marks.h"

#include <fmt/format.h>

#include "base/lock.h"
#include "base/log.h"
#include "state/app_state.h"
#include "store/store.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";

}  // namespace

std::string sent_mark_key(std::string_view kind) {
    return fmt::format("sent:{}", kind);
}

std::optional<std::string> sent_mark(state::AppState& state, std::string_view kind) {
    auto stored = base::lock(state.store)->setting(sent_mark_key(kind));
    if (!stored) {
        KV_WARN(kLog, "sent: cannot read the mark of {}: {}", kind, stored.error());
        return std::nullopt;
    }
    return *stored;
}

bool sent_on(state::AppState& state, std::string_view kind, std::string_view day) {
    const std::optional<std::string> mark = sent_mark(state, kind);
    return mark && *mark == day;
}

void mark_sent(state::AppState& state, std::string_view kind, std::string_view value) {
    Status written = base::lock(state.store)->set_setting(sent_mark_key(kind), value);
    if (!written) KV_WARN(kLog, "sent: cannot keep the mark of {}: {}", kind, written.error());
}

}  // namespace kv::engine
