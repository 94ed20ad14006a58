#include "engine/idle_unload.h"

#include "base/lock.h"
#include "base/log.h"
#include "platform/memory.h"
#include "runtime/server.h"
#include "state/app_state.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";

base::Guarded<std::optional<MonotonicTime>>& model_use_clock() {
    static base::Guarded<std::optional<MonotonicTime>> clock;
    return clock;
}

bool holds_server(runtime::ServerSlot& slot) {
    return base::lock(slot)->has_value();
}

}  // namespace

void touch_model_use() {
    *base::lock(model_use_clock()) = std::chrono::steady_clock::now();
}

std::optional<MonotonicTime> last_model_use() {
    return *base::lock(model_use_clock());
}

void idle_unload(state::AppState& state) {
    idle_unload(state, {runtime::on_battery(), platform::total_memory_bytes(),
                        std::chrono::steady_clock::now()});
}

void idle_unload(state::AppState& state, const IdleFacts& facts) {
    if (!facts.on_battery) return;
    if (facts.memory_bytes && *facts.memory_bytes >= kUnloadMemoryBytes) return;

    MonotonicTime stamp;
    {
        auto clock = base::lock(model_use_clock());
        if (!*clock || facts.now - **clock <= kModelIdleLimit) return;
        stamp = **clock;
    }
    if (!holds_server(runtime::chat_slot()) && !holds_server(runtime::embed_slot())) return;

    runtime::stop_servers();
    {
        // A call that began while the servers were being stopped has stamped the clock anew;
        // its stamp stands, so the servers it starts again are not taken for idle ones.
        auto clock = base::lock(model_use_clock());
        if (*clock == stamp) clock->reset();
    }
    KV_INFO(kLog, "engine: models unloaded after {} min idle", 45);
    base::lock(state.engine_status)->detail = "idle, models unloaded";
}

}  // namespace kv::engine
